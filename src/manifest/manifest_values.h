#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// How a manifest's values are judged, whichever key holds them: what counts as empty, how a size is read,
// how sizes are added, and how a value is shown in a failure text.

// a + b, or no value when the sum leaves the 64-bit range; sizes and byte counts are added with it.
inline std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b) {
    if ((b > 0 && a > INT64_MAX - b) || (b < 0 && a < INT64_MIN - b))
        return std::nullopt;
    return a + b;
}

// A short, flat excerpt of a manifest value for a failure text: a text cut to a few dozen characters, a
// number as written, an array or object only as "[...]" or "{...}", however deep it is nested.
std::string value_excerpt(const nlohmann::json& value);

// True for the values that count as empty: absent (null), false, the number 0, an empty text, array or
// object.
bool counts_as_empty(const nlohmann::json& value);

// Reads a listed size: a number's whole part (cut toward zero), true as 1 and false as 0, or a text holding
// a decimal whole number (blanks around it, one sign, single "_" between digits). Throws std::runtime_error
// for anything else and for a number outside the 64-bit range.
std::int64_t read_size(const nlohmann::json& value);
