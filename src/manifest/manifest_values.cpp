/*
 * Judges single JSON values: whether one counts as empty, what byte size it gives, and how it
 * looks in a failure text. Each public function branches on the value's JSON type and keeps no
 * state between calls. A size given as text goes through a parser of its own, and a refused size
 * is quoted through the same excerpt that other failure texts use.
 */
#include "manifest/manifest_values.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "platform/utf8.h"

namespace {

using json = nlohmann::json;

constexpr double INT64_LIMIT = 9223372036854775808.0; // 2^63, the first double past the 64-bit range

constexpr std::size_t EXCERPT_CHARACTERS = 60;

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

// Expects a JSON string. Blanks go first, then one sign, then the digits; a blank between sign and
// digits is refused.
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
    // With a digit at both ends, the loop below can look at the neighbours of any "_" without
    // leaving the text.
    if (text.empty() || !is_digit(text.front()) || !is_digit(text.back()))
        throw unreadable_size(value);
    // A negative number reaches one step further than a positive one: -2^63.
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "1_000" reads as 1000; in "1__0" the first "_" has no digit after it, so it falls
        // through to the digit check and is refused.
        if (text[i] == '_' && is_digit(text[i - 1]) && is_digit(text[i + 1]))
            continue;
        if (!is_digit(text[i]))
            throw unreadable_size(value);
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tested before multiplying, so the magnitude never wraps. For a positive number at
        // 922337203685477580, a next digit 7 still passes, while 8 lowers the right side to
        // 922337203685477579 and throws.
        if (magnitude > (limit - digit) / 10)
            throw size_out_of_range(value);
        magnitude = magnitude * 10 + digit;
    }
    if (!negative)
        return static_cast<std::int64_t>(magnitude);
    // 2^63 has no positive 64-bit signed counterpart to negate, so the minimum is returned
    // directly.
    return magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                              : -static_cast<std::int64_t>(magnitude);
}

} // namespace

std::string value_excerpt(const json& value) {
    switch (value.type()) {
    case json::value_t::string:
        return "\"" + utf8_excerpt(value.get_ref<const std::string&>(), EXCERPT_CHARACTERS) + "\"";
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

// Only a text without characters is empty: "0" and " " are not, though the number 0 is.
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

// The sign is not judged here: -5 is returned as -5.
std::int64_t read_size(const json& value) {
    switch (value.type()) {
    case json::value_t::boolean:
        return value.get<bool>() ? 1 : 0;
    case json::value_t::number_integer:
        return value.get<std::int64_t>();
    case json::value_t::number_unsigned:
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw size_out_of_range(value);
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    case json::value_t::number_float: {
        const double whole = std::trunc(value.get<double>());
        // Written as a negated range so that NaN, which fails every comparison, is refused too.
        // -2^63 passes and 2^63 does not; casting a double outside the range would be undefined.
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
