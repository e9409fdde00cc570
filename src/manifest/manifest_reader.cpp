#include "manifest/manifest_reader.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/chunk_list.h"
#include "manifest/manifest_values.h"
#include "manifest/sha1.h"
#include "platform/utf8.h"

namespace {

using json = nlohmann::json;

constexpr std::size_t PARSE_ERROR_CHARACTERS = 200;

// nlohmann's texts start with "[json.exception.parse_error.101] "; the rest is what a reader needs, but it
// quotes the token it stopped at, which may be as long as the document.
std::string parse_error_text(std::string_view what) {
    if (const auto end = what.find("] "); !what.empty() && what.front() == '[' && end != what.npos)
        what.remove_prefix(end + 2);
    return utf8_excerpt(what, PARSE_ERROR_CHARACTERS);
}

std::string mirror_failure_text(const json& item) {
    return "Klíč 'mirrors' v manifestu neuvádí adresu http(s): " + value_excerpt(item);
}

std::string removed_failure_text(const json& item) {
    return "Položka pole 'removed' v manifestu nemá text 'path' a 40místné 'sha1': " + value_excerpt(item);
}

} // namespace

// Reads a manifest document event by event (the JSON library's SAX interface) into a Manifest, keeping of
// each value only what a run needs: the texts of paths and digests, the sizes, and of a value that is not
// what its key wants, a short excerpt. A value nested a million deep is passed over with a counter. A
// failure of the document's meaning is kept and thrown once the whole document has parsed, so that a syntax
// error anywhere comes first, as it does when a document is read whole.
class ManifestReader {
public:
    // The JSON values it holds are made by constructors that may throw, for all the compiler can tell.
    ManifestReader() noexcept(false) = default;
    ManifestReader(const ManifestReader&) = delete;
    ManifestReader& operator=(const ManifestReader&) = delete;

    bool null() { return value(json()); }
    bool boolean(bool flag) { return value(json(flag)); }
    bool number_integer(json::number_integer_t number) { return value(json(number)); }
    bool number_unsigned(json::number_unsigned_t number) { return value(json(number)); }
    bool number_float(json::number_float_t number, const std::string&) { return value(json(number)); }
    bool binary(json::binary_t& data) { return value(json::binary(data)); }
    bool string(std::string& text);
    bool start_object(std::size_t) { return chunks ? to_chunks(chunks->open(false)) : open(false); }
    bool start_array(std::size_t) { return chunks ? to_chunks(chunks->open(true)) : open(true); }
    bool end_object() { return chunks ? to_chunks(chunks->close()) : close(); }
    bool end_array() { return chunks ? to_chunks(chunks->close()) : close(); }
    bool key(std::string& name);
    [[noreturn]] bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        throw std::runtime_error("Manifest není platný JSON: " + parse_error_text(error.what()));
    }

    // The manifest read; throws the first failure of its meaning.
    Manifest finish();

private:
    // What the next value is.
    enum class Slot {
        document,
        ignored,
        base_url,
        files,
        sequence,
        expires,
        launcher,
        launcher_platform,
        launcher_version,
        entry,
        path,
        size,
        sha1,
        chunks,
        mirrors,
        mirror,
        removed,
        removed_file,
        removed_path,
        removed_sha1,
        removed_other
    };
    // The containers a value may lie in that are read rather than passed over.
    enum class Level { top, files, entry, mirrors, removed, removed_file, launcher };

    // A value of `slot` in full, or in short (`placeholder`) for a container that was passed over.
    bool value(const json& item);
    bool open(bool array);
    bool close();
    void take(Slot target, const json& item);
    void end_entry();
    void end_removed_file();
    // Passes on the events of an entry's "chunks" to `chunks`; `complete`: the value has ended.
    bool to_chunks(bool complete);
    void fail(std::string text) {
        if (!failure)
            failure = std::move(text);
    }
    static void fail(std::optional<std::string>& kept, std::string text) {
        if (!kept)
            kept = std::move(text);
    }
    std::uint32_t keep_text(std::string_view text);

    Manifest manifest;
    Slot slot = Slot::document;
    std::vector<Level> levels;
    bool top_is_object = false;
    // A container passed over: how deep inside it the reader is, whose value it is, and whether it holds
    // anything.
    std::size_t skipping = 0;
    Slot skipped_slot = Slot::ignored;
    bool skipped_array = false;
    bool skipped_content = false;
    // `files` as it stands: an array of entries, or another value; and what its entries have shown.
    std::optional<json> files_value;
    std::size_t element_count = 0;
    std::int64_t total = 0;
    std::optional<std::string> failure; // of the entries of the `files` that stands
    Manifest::Record record;            // the entry being read
    std::optional<json> record_size;
    std::optional<ChunkListReader> chunks; // reading the entry's "chunks" now
    // The entry's "chunks" as read: a list, or why there is none to use; neither when it has none.
    std::optional<ChunkList> record_chunks;
    std::optional<std::string> chunks_problem;
    // The first failure of the "mirrors" and of the "removed" that stand, and the file of "removed" being
    // read: its path and digest when they are text, whether it has any key, and whether a value of it is
    // an array or object (which no file of the list has).
    std::optional<std::string> mirrors_failure;
    std::optional<std::string> removed_failure;
    std::optional<std::string> removed_path;
    std::optional<std::string> removed_sha1;
    bool removed_keys = false;
    bool removed_nested = false;
};

bool ManifestReader::to_chunks(bool complete) {
    if (!complete)
        return true;
    record_chunks.reset();
    chunks_problem.reset();
    try {
        record_chunks = std::move(*chunks).result();
    } catch (const std::runtime_error& error) {
        chunks_problem = error.what();
    }
    chunks.reset();
    return true;
}

bool ManifestReader::string(std::string& text) {
    if (chunks)
        return to_chunks(chunks->text(text));
    if (skipping) {
        skipped_content = true;
        return true;
    }
    switch (slot) {
    case Slot::path:
        record.path = Manifest::Path::text;
        record.path_at = keep_text(text);
        record.path_length = static_cast<std::uint32_t>(text.size());
        return true;
    case Slot::sha1:
        record.sha1 = text.empty() ? Manifest::Digest::none : Manifest::Digest::text;
        record.sha1_at = keep_text(text);
        record.sha1_length = static_cast<std::uint32_t>(text.size());
        return true;
    case Slot::mirror:
        if (text.starts_with("https://") || text.starts_with("http://"))
            manifest.mirrors.push_back(std::move(text));
        else
            fail(mirrors_failure, mirror_failure_text(text));
        return true;
    case Slot::removed_path:
        removed_path = std::move(text);
        return true;
    case Slot::removed_sha1:
        removed_sha1 = std::move(text);
        return true;
    case Slot::removed_other:
        return true;
    default:
        return value(json(std::move(text)));
    }
}

bool ManifestReader::key(std::string& name) {
    if (chunks)
        return to_chunks(chunks->key(name));
    if (skipping) {
        skipped_content = true;
    } else if (levels.back() == Level::removed_file) {
        removed_keys = true;
        slot = name == "path"   ? Slot::removed_path
               : name == "sha1" ? Slot::removed_sha1
                                : Slot::removed_other;
    } else if (levels.back() == Level::launcher) {
        slot = name == "platform"  ? Slot::launcher_platform
               : name == "version" ? Slot::launcher_version
                                   : Slot::ignored;
    } else if (levels.back() == Level::top) {
        slot = name == "base_url"   ? Slot::base_url
               : name == "files"    ? Slot::files
               : name == "sequence" ? Slot::sequence
               : name == "expires"  ? Slot::expires
               : name == "mirrors"  ? Slot::mirrors
               : name == "removed"  ? Slot::removed
               : name == "launcher" ? Slot::launcher
                                    : Slot::ignored;
    } else {
        slot = name == "path"     ? Slot::path
               : name == "size"   ? Slot::size
               : name == "sha1"   ? Slot::sha1
               : name == "chunks" ? Slot::chunks
                                  : Slot::ignored;
        if (slot == Slot::chunks)
            chunks.emplace();
    }
    return true;
}

bool ManifestReader::value(const json& item) {
    if (chunks)
        return to_chunks(chunks->scalar(item));
    if (skipping)
        skipped_content = true;
    else
        take(slot, item);
    return true;
}

bool ManifestReader::open(bool array) {
    if (skipping) {
        ++skipping;
        skipped_content = true;
    } else if (slot == Slot::mirrors && array) {
        levels.push_back(Level::mirrors);
        manifest.mirrors.clear(); // a second "mirrors" replaces the first
        mirrors_failure.reset();
        slot = Slot::mirror;
    } else if (slot == Slot::removed && array) {
        levels.push_back(Level::removed);
        manifest.removed.clear();
        removed_failure.reset();
        slot = Slot::removed_file;
    } else if (slot == Slot::removed_file && !array) {
        levels.push_back(Level::removed_file);
        removed_path.reset();
        removed_sha1.reset();
        removed_keys = false;
        removed_nested = false;
    } else if (slot == Slot::launcher && !array) {
        levels.push_back(Level::launcher);
        manifest.launcher.emplace(); // a second "launcher" replaces the first
    } else if (slot == Slot::document && !array) {
        levels.push_back(Level::top);
        top_is_object = true;
    } else if (slot == Slot::files && array) {
        levels.push_back(Level::files);
        files_value.reset(); // a second "files" replaces the first
        element_count = 0;
        total = 0;
        failure.reset();
        manifest.records.clear();
        manifest.entry_chunks.clear();
        manifest.listed_chunks.clear();
        slot = Slot::entry;
    } else if (slot == Slot::entry && !array) {
        levels.push_back(Level::entry);
        ++element_count;
        record = {};
        record_size.reset();
        record_chunks.reset();
        chunks_problem.reset();
    } else {
        skipping = 1;
        skipped_slot = slot;
        skipped_array = array;
        skipped_content = false;
    }
    return true;
}

bool ManifestReader::close() {
    if (skipping) {
        if (--skipping == 0) {
            if (skipped_array)
                take(skipped_slot, skipped_content ? json::array({nullptr}) : json::array());
            else
                take(skipped_slot, skipped_content ? json::object({{"", nullptr}}) : json::object());
        }
        return true;
    }
    const Level ended = levels.back();
    levels.pop_back();
    if (ended == Level::entry) {
        end_entry();
        slot = Slot::entry;
    } else if (ended == Level::removed_file) {
        end_removed_file();
        slot = Slot::removed_file;
    }
    return true;
}

void ManifestReader::take(Slot target, const json& item) {
    switch (target) {
    case Slot::document:
    case Slot::ignored:
        break;
    case Slot::base_url:
        manifest.base_url_value = item;
        break;
    case Slot::sequence:
        manifest.sequence = item;
        break;
    case Slot::expires:
        manifest.expires = item;
        break;
    case Slot::launcher: // no object: no launcher release
        manifest.launcher.reset();
        break;
    case Slot::launcher_platform:
        manifest.launcher->platform = item;
        break;
    case Slot::launcher_version:
        manifest.launcher->version = item;
        break;
    case Slot::files:
        files_value = item;
        element_count = 0;
        failure.reset();
        manifest.records.clear();
        manifest.entry_chunks.clear();
        manifest.listed_chunks.clear();
        break;
    case Slot::entry:
        ++element_count;
        fail("Položka č. " + std::to_string(element_count) + " v poli 'files' není objekt");
        break;
    case Slot::path:
        record.path = Manifest::Path::not_text;
        record.path_at = keep_text(value_excerpt(item));
        record.path_length = static_cast<std::uint32_t>(manifest.texts.size() - record.path_at);
        break;
    case Slot::size:
        record_size = item;
        break;
    case Slot::chunks: // taken by the chunk list's reader
        break;
    case Slot::mirrors: // not an array: null counts as no mirrors
        manifest.mirrors.clear();
        mirrors_failure.reset();
        if (!item.is_null())
            fail(mirrors_failure, "Klíč 'mirrors' v manifestu není pole adres: " + value_excerpt(item));
        break;
    case Slot::mirror:
        fail(mirrors_failure, mirror_failure_text(item));
        break;
    case Slot::removed: // not an array: null counts as no list
        manifest.removed.clear();
        removed_failure.reset();
        if (!item.is_null())
            fail(removed_failure, "Klíč 'removed' v manifestu není pole: " + value_excerpt(item));
        break;
    case Slot::removed_file:
        fail(removed_failure, removed_failure_text(item));
        break;
    case Slot::removed_path:
    case Slot::removed_sha1:
    case Slot::removed_other:
        // A path or digest that is no text is none; an array or an object is a part of no listed file.
        if (target == Slot::removed_path)
            removed_path.reset();
        if (target == Slot::removed_sha1)
            removed_sha1.reset();
        removed_nested = removed_nested || item.is_array() || item.is_object();
        break;
    case Slot::sha1:
        record.sha1 = counts_as_empty(item) ? Manifest::Digest::none : Manifest::Digest::not_text;
        record.sha1_at = keep_text(value_excerpt(item));
        record.sha1_length = static_cast<std::uint32_t>(manifest.texts.size() - record.sha1_at);
        break;
    }
}

void ManifestReader::end_entry() {
    if (record_size && !failure) {
        try {
            record.size = read_size(*record_size);
            record.size_listed = true;
            const std::optional<std::int64_t> sum = checked_add(total, record.size);
            if (!sum)
                throw std::runtime_error("Součet velikostí souborů v manifestu je mimo rozsah");
            total = *sum;
        } catch (const std::runtime_error& error) {
            fail(error.what());
        }
    }
    const auto index = static_cast<std::uint32_t>(manifest.records.size());
    if (chunks_problem) {
        manifest.entry_chunks.push_back({index, 0, 0, {}, std::move(*chunks_problem)});
    } else if (record_chunks) {
        if (std::optional<std::string> problem =
                chunk_list_problem(*record_chunks, record.size, record.sha1 == Manifest::Digest::text)) {
            manifest.entry_chunks.push_back({index, 0, 0, {}, std::move(*problem)});
        } else {
            const auto first = static_cast<std::uint32_t>(manifest.listed_chunks.size());
            manifest.listed_chunks.insert(manifest.listed_chunks.end(), record_chunks->chunks.begin(),
                                          record_chunks->chunks.end());
            manifest.entry_chunks.push_back({index,
                                             first,
                                             static_cast<std::uint32_t>(record_chunks->chunks.size()),
                                             record_chunks->parameters,
                                             {}});
        }
    }
    manifest.records.push_back(record);
}

void ManifestReader::end_removed_file() {
    if (!removed_nested && removed_path && removed_sha1 && is_sha1_hex(*removed_sha1))
        manifest.removed.add(*removed_path, *removed_sha1);
    else
        fail(removed_failure,
             removed_failure_text(removed_keys ? json::object({{"", nullptr}}) : json::object()));
}

std::uint32_t ManifestReader::keep_text(std::string_view text) {
    // Every text comes from a document of at most MAX_MANIFEST_SIZE bytes; the offsets fit in 32 bits.
    if (manifest.texts.size() + text.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::runtime_error("Manifest je příliš velký");
    const auto at = static_cast<std::uint32_t>(manifest.texts.size());
    manifest.texts.append(text);
    return at;
}

Manifest ManifestReader::finish() {
    if (!top_is_object)
        throw std::runtime_error("Manifest není objekt JSON");
    if (counts_as_empty(manifest.base_url_value))
        throw std::runtime_error("V manifestu chybí klíč 'base_url'");
    if (files_value ? counts_as_empty(*files_value) : element_count == 0)
        throw std::runtime_error("Manifest neobsahuje žádné položky (pole 'files' je prázdné)");
    if (files_value)
        throw std::runtime_error("Klíč 'files' v manifestu není pole");
    if (failure)
        throw std::runtime_error(*failure);
    if (mirrors_failure)
        throw std::runtime_error(*mirrors_failure);
    if (removed_failure)
        throw std::runtime_error(*removed_failure);
    if (total > 0)
        manifest.total_bytes = total;
    if (manifest.base_url_value.is_string())
        manifest.base_url_text = manifest.base_url_value.get<std::string>();
    manifest.records.shrink_to_fit();
    manifest.texts.shrink_to_fit();
    manifest.removed.shrink_to_fit();
    return std::move(manifest);
}

Manifest parse_manifest(std::string_view body) {
    // The JSON library would skip a byte-order mark; a manifest must not have one.
    if (body.starts_with("\xEF\xBB\xBF"))
        throw std::runtime_error("Manifest začíná znakem BOM, není to čisté UTF-8 JSON");
    if (const std::size_t valid = utf8_prefix_length(body); valid != body.size())
        throw std::runtime_error("Manifest není platný text v UTF-8 (chybný bajt na pozici " +
                                 std::to_string(valid) + ")");
    ManifestReader reader;
    try {
        json::sax_parse(body, &reader);
    } catch (const json::exception& error) { // raised outside the reader's parse_error, if ever
        throw std::runtime_error("Manifest není platný JSON: " + parse_error_text(error.what()));
    }
    return reader.finish();
}
