/*
 * Turns the bytes of an update manifest into a Manifest, and later its single entries into
 * ManifestEntry values. parse_manifest works from the outside in: byte-order mark, UTF-8, JSON
 * syntax, the object at the top, then base_url, files and the sizes, each step relying on the one
 * before. The entries stay JSON there; path and digest are not looked at until read_manifest_entry
 * is called. Both read sizes through read_size, so an entry's size means the same in the sum and
 * on its own. Failures are thrown as std::runtime_error, and where one quotes a value,
 * value_excerpt keeps the quote short.
 */
#include "sync/manifest.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "platform/utf8.h"

namespace {

using json = nlohmann::json;

constexpr double INT64_LIMIT = 9223372036854775808.0; // 2^63, the first double past the 64-bit range

constexpr std::size_t EXCERPT_CHARACTERS = 60;
constexpr std::size_t PARSE_ERROR_CHARACTERS = 200;

std::runtime_error unreadable_size(const json& value) {
    return std::runtime_error("Velikost souboru v manifestu nelze přečíst: " + value_excerpt(value));
}

std::runtime_error size_out_of_range(const json& value) {
    return std::runtime_error("Velikost souboru v manifestu je mimo rozsah: " + value_excerpt(value));
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Strips the blanks and one sign, then builds the magnitude digit by digit as an unsigned number,
// which has room for 2^63. " -1_000 " leaves "1_000", gives the magnitude 1000 and returns -1000.
std::int64_t read_size_text(const json& value) {
    std::string_view text = value.get_ref<const std::string&>();
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Besides an empty text and a lone sign, this refuses a text that does not start and end with
    // a digit. An underscore in the loop below therefore has a neighbour on both sides, and text[i
    // - 1] and text[i + 1] stay inside the text.
    if (text.empty() || !is_digit(text.front()) || !is_digit(text.back()))
        throw unreadable_size(value);
    // A negative number reaches one step further than a positive one: -2^63.
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "1_000" reads as 1000. In "1__0" the first underscore is followed by another, so it
        // falls through to the digit check and is refused.
        if (text[i] == '_' && is_digit(text[i - 1]) && is_digit(text[i + 1]))
            continue;
        if (!is_digit(text[i]))
            throw unreadable_size(value);
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tests magnitude * 10 + digit <= limit without computing it, since the product could
        // wrap. With the limit 9223372036854775807 and 922337203685477580 read so far, a 7 makes
        // the right side 922337203685477580 and passes; an 8 makes it 922337203685477579 and is
        // refused.
        if (magnitude > (limit - digit) / 10)
            throw size_out_of_range(value);
        magnitude = magnitude * 10 + digit;
    }
    if (!negative)
        return static_cast<std::int64_t>(magnitude);
    // Only negative numbers get here, so `limit` is 2^63. That magnitude has no positive int64_t
    // to negate, so the minimum is returned directly.
    return magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                              : -static_cast<std::int64_t>(magnitude);
}

// nlohmann's texts start with "[json.exception.parse_error.101] "; the rest is what a reader needs, but it
// quotes the token it stopped at, which may be as long as the document.
std::string parse_error_text(std::string_view what) {
    // A text without the bracketed prefix is kept whole.
    if (const auto end = what.find("] "); !what.empty() && what.front() == '[' && end != what.npos)
        what.remove_prefix(end + 2);
    return utf8_excerpt(what, PARSE_ERROR_CHARACTERS);
}

} // namespace

std::string value_excerpt(const json& value) {
    switch (value.type()) {
    case json::value_t::string:
        return "\"" + utf8_excerpt(value.get_ref<const std::string&>(), EXCERPT_CHARACTERS) + "\"";
    // Containers are not dumped: the text would grow with their content, and dumping recurses into
    // each level of nesting.
    case json::value_t::array:
        return value.empty() ? "[]" : "[...]";
    case json::value_t::object:
        return value.empty() ? "{}" : "{...}";
    case json::value_t::binary:
        return "(binární data)";
    default:
        return value.dump(); // a number, true, false or null: short and flat
    }
}

// The switch has no default, so a compiler can warn when a type is left out.
bool counts_as_empty(const json& value) {
    switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
        return true;
    case json::value_t::boolean:
        return !value.get<bool>();
    case json::value_t::number_integer:
        return value.get<std::int64_t>() == 0;
    case json::value_t::number_unsigned:
        return value.get<std::uint64_t>() == 0;
    case json::value_t::number_float:
        return value.get<double>() == 0.0;
    case json::value_t::string:
        return value.get_ref<const std::string&>().empty(); // the library calls no text empty
    case json::value_t::array:
    case json::value_t::object:
    case json::value_t::binary:
        return value.empty();
    }
    return false;
}

std::int64_t read_size(const json& value) {
    switch (value.type()) {
    case json::value_t::boolean:
        return value.get<bool>() ? 1 : 0;
    case json::value_t::number_integer:
        return value.get<std::int64_t>();
    // The parser gives this type to whole numbers without a minus sign, so 2^63 and more can
    // arrive here and would turn negative in the cast.
    case json::value_t::number_unsigned:
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw size_out_of_range(value);
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    case json::value_t::number_float: {
        const double whole = std::trunc(value.get<double>());
        // Converting a double outside the target range is undefined, so the check must come before
        // the cast. -2^63 itself passes and 2^63 does not; written as a negation, the test refuses
        // NaN too. 1536.9 was cut to 1536 above.
        if (!(whole >= -INT64_LIMIT && whole < INT64_LIMIT))
            throw size_out_of_range(value);
        return static_cast<std::int64_t>(whole);
    }
    case json::value_t::string:
        return read_size_text(value);
    default:
        throw unreadable_size(value);
    }
}

Manifest parse_manifest(std::string_view body) {
    // The JSON library would skip a byte-order mark; a manifest must not have one.
    if (body.starts_with("\xEF\xBB\xBF"))
        throw std::runtime_error("Manifest začíná znakem BOM, není to čisté UTF-8 JSON");
    if (const std::size_t valid = utf8_prefix_length(body); valid != body.size())
        throw std::runtime_error("Manifest není platný text v UTF-8 (chybný bajt na pozici " +
                                 std::to_string(valid) + ")");
    json document;
    try {
        document = json::parse(body);
    } catch (const json::exception& error) { // a syntax error, or a number too large for a double
        throw std::runtime_error("Manifest není platný JSON: " + parse_error_text(error.what()));
    }
    if (!document.is_object())
        throw std::runtime_error("Manifest není objekt JSON");

    Manifest manifest;
    // Moved, not copied: copying a value walks it recursively, and a hostile one nests a million deep.
    if (const auto base_url = document.find("base_url"); base_url != document.end())
        manifest.base_url = std::move(*base_url);
    // When the key is absent, base_url is still the null it was constructed with, so a missing and
    // an empty value fail alike.
    if (counts_as_empty(manifest.base_url))
        throw std::runtime_error("V manifestu chybí klíč 'base_url'");
    // On an object, [] inserts null for a missing key, so the next check covers that case as well.
    // The reference is not const because the array is moved out of it at the end.
    json& files = document["files"];
    if (counts_as_empty(files))
        throw std::runtime_error("Manifest neobsahuje žádné položky (pole 'files' je prázdné)");
    if (!files.is_array())
        throw std::runtime_error("Klíč 'files' v manifestu není pole");

    std::int64_t total = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const json& entry = files[i];
        if (!entry.is_object())
            throw std::runtime_error("Položka č. " + std::to_string(i + 1) + " v poli 'files' není objekt");
        // An entry without a size adds nothing to the sum, but a size of null is present and
        // read_size refuses it.
        const auto size = entry.find("size");
        if (size == entry.end())
            continue;
        // The running sum is checked at each step, in manifest order. Negative sizes are accepted
        // and lower it.
        const std::optional<std::int64_t> sum = checked_add(total, read_size(*size));
        if (!sum)
            throw std::runtime_error("Součet velikostí souborů v manifestu je mimo rozsah");
        total = *sum;
    }
    if (total > 0)
        manifest.total_bytes = total;
    // Takes the array's storage out of the document, so `files` must not be read after this. It
    // follows the loop because the loop still needs the entries.
    manifest.files = std::move(files.get_ref<json::array_t&>());
    // A missing key gives null here and in the next line, not a failure.
    manifest.sequence = std::move(document["sequence"]);
    manifest.expires = std::move(document["expires"]);
    return manifest;
}

// The path is read first because the failure text for the digest names the entry by it.
ManifestEntry read_manifest_entry(const json& entry) {
    ManifestEntry result;
    const auto path = entry.find("path");
    if (path == entry.end())
        throw std::runtime_error("Položka manifestu nemá klíč 'path'");
    if (!path->is_string())
        throw std::runtime_error("Klíč 'path' v položce manifestu není text: " + value_excerpt(*path));
    result.path = path->get<std::string>();
    if (const auto size = entry.find("size"); size != entry.end())
        result.size = read_size(*size);
    // A digest of null, "", false or 0 counts as none and leaves sha1 without a value; any other
    // value that is not text is refused.
    if (const auto sha1 = entry.find("sha1"); sha1 != entry.end() && !counts_as_empty(*sha1)) {
        if (!sha1->is_string())
            throw std::runtime_error("Klíč 'sha1' položky " + result.path +
                                     " není text: " + value_excerpt(*sha1));
        result.sha1 = sha1->get<std::string>();
    }
    return result;
}
