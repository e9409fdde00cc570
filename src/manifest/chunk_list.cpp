/*
 * Reads the value of the key 'chunks' from a stream of JSON events and checks the resulting list
 * against its file. The events arrive in document order and share three pieces of state: `depth`
 * counts the open containers, `passed_over` those of them being skipped, and `slot` tells what the
 * next value belongs to. scalar and close return true once the whole value has ended; then result
 * hands the list over, and chunk_list_problem compares it with the file's size.
 */
#include "manifest/chunk_list.h"

#include <charconv>
#include <stdexcept>

namespace {

using json = nlohmann::json;

std::optional<ListedChunk> read_chunk(std::string_view text) {
    ListedChunk chunk;
    const std::size_t colon = text.find(':');
    // The missing colon must be ruled out before the subtraction uses its position.
    if (colon == std::string_view::npos || colon == 0 || text.size() - colon - 1 != chunk.sha1.size())
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + colon, chunk.length);
    // The number must reach right up to the colon: "12x:" stops early, and a value too large for
    // the field sets the error.
    if (error != std::errc() || end != text.data() + colon)
        return std::nullopt;
    for (std::size_t i = 0; i < chunk.sha1.size(); ++i) {
        const char c = text[colon + 1 + i];
        if ((c < '0' || c > '9') && (c < 'a' || c > 'f') && (c < 'A' || c > 'F'))
            return std::nullopt;
        // Capital digits are stored in lower case, so "AB" and "ab" give the same digest text.
        chunk.sha1[i] = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return chunk;
}

} // namespace

void ChunkListReader::take(const json& value) {
    switch (slot) {
    case Slot::rule:
        if (value.is_string())
            rule = value.get<std::string>();
        else
            fail("pravidlo dělení ('rule') není text");
        break;
    case Slot::min:
    case Slot::average:
    case Slot::max: {
        std::optional<std::uint64_t>& bound = slot == Slot::min ? min : slot == Slot::max ? max : average;
        // Negative numbers and fractions such as -1 or 1.5 are not of this kind and are refused.
        if (value.is_number_unsigned())
            bound = value.get<std::uint64_t>();
        else
            fail("meze úseků ('min', 'avg', 'max') nejsou celá čísla");
        break;
    }
    // open handles a proper array itself, so a value that arrives here for 'list' has the wrong
    // type.
    case Slot::list:
        fail("seznam úseků ('list') není pole");
        break;
    case Slot::item:
        fail("úsek č. " + std::to_string(list.chunks.size() + 1) + " není ve tvaru délka:SHA-1");
        break;
    case Slot::other:
        break;
    }
}

bool ChunkListReader::scalar(const json& value) {
    // With no container open, this scalar is the whole value of 'chunks', which ends with it.
    if (depth == 0) {
        fail("klíč 'chunks' není objekt");
        return true;
    }
    if (passed_over == 0)
        take(value);
    return false;
}

bool ChunkListReader::text(const std::string& value) {
    if (depth == 2 && passed_over == 0 && slot == Slot::item) {
        if (const std::optional<ListedChunk> chunk = read_chunk(value))
            list.chunks.push_back(*chunk);
        else
            fail("úsek č. " + std::to_string(list.chunks.size() + 1) + " není ve tvaru délka:SHA-1");
        return false;
    }
    return scalar(json(value));
}

bool ChunkListReader::open(bool array) {
    ++depth;
    // Once skipping has begun, each nested container is only counted, so that close can tell where
    // the skipped part ends. An outermost array is skipped the same way, with a failure noted.
    if (passed_over > 0 || (depth == 1 && array)) {
        ++passed_over;
        if (depth == 1)
            fail("klíč 'chunks' není objekt");
    } else if (depth == 2 && slot == Slot::list && array) {
        slot = Slot::item;
    } else if (depth >= 2) {
        if (slot != Slot::other)
            take(json::array()); // a container where a text or a number belongs
        ++passed_over;
    }
    return false;
}

bool ChunkListReader::key(const std::string& name) {
    // Keys inside a skipped container must not change `slot`: a "min" nested in an unknown key is
    // not the bound.
    if (depth == 1 && passed_over == 0)
        slot = name == "rule"   ? Slot::rule
               : name == "min"  ? Slot::min
               : name == "avg"  ? Slot::average
               : name == "max"  ? Slot::max
               : name == "list" ? Slot::list
                                : Slot::other;
    return false;
}

bool ChunkListReader::close() {
    if (passed_over > 0)
        --passed_over;
    --depth;
    // The container just closed belonged to the last key, so `slot` must not stay at `item` after
    // the list.
    if (depth == 1)
        slot = Slot::other;
    return depth == 0;
}

std::optional<ChunkList> ChunkListReader::result() && {
    if (!problem.empty())
        throw std::runtime_error(problem);
    // Judged only at the end, because 'rule' may come after the other keys.
    if (rule != CHUNKING_RULE)
        return std::nullopt; // another rule, perhaps a later one: the file is fetched whole
    // The range is tested before the casts, which would turn 4294967296 into 0.
    if (!min || !average || !max || *min > UINT32_MAX || *average > UINT32_MAX || *max > UINT32_MAX)
        throw std::runtime_error("meze úseků ('min', 'avg', 'max') chybí nebo jsou mimo rozsah");
    list.parameters = {static_cast<std::uint32_t>(*min), static_cast<std::uint32_t>(*average),
                       static_cast<std::uint32_t>(*max)};
    return std::move(list);
}

std::optional<std::string> chunk_list_problem(const ChunkList& list, std::int64_t size, bool has_digest) {
    const ChunkParameters& bounds = list.parameters;
    if (!valid_chunking(bounds))
        return "meze úseků " + std::to_string(bounds.min_size) + ", " + std::to_string(bounds.average_size) +
               " a " + std::to_string(bounds.max_size) + " B nejsou takové, jaké pravidlo dělení připouští";
    if (!has_digest)
        return std::string("soubor nemá SHA-1, podle kterého by se ověřil celý");
    // With size 10 and min_size 4 at most 10 / 4 + 1 = 3 chunks fit (4, 4, 2). A negative size is
    // refused first, as the cast would make it huge.
    if (size < 0 || list.chunks.size() > static_cast<std::uint64_t>(size) / bounds.min_size + 1)
        return "úseků je " + std::to_string(list.chunks.size()) + ", víc, než soubor této velikosti může mít";
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < list.chunks.size(); ++i) {
        const std::uint32_t length = list.chunks[i].length;
        const bool last = i + 1 == list.chunks.size();
        // The last chunk holds what is left and may be shorter than the minimum, but not empty. An
        // empty file therefore has an empty list.
        if (length == 0 || length > bounds.max_size || (!last && length < bounds.min_size))
            return "úsek č. " + std::to_string(i + 1) + " má délku " + std::to_string(length) +
                   " B, mimo meze " + std::to_string(bounds.min_size) + " až " +
                   std::to_string(bounds.max_size) + " B";
        sum += length;
    }
    if (sum != static_cast<std::uint64_t>(size))
        return "délky úseků dávají dohromady " + std::to_string(sum) + " B, soubor má " +
               std::to_string(size) + " B";
    return std::nullopt;
}
