#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// The update manifest, validated as far as a run checks it before it looks at any file.
struct Manifest {
    nlohmann::json base_url;           // does not count as empty; whether it is text is checked per entry
    std::vector<nlohmann::json> files; // objects, in manifest order
    std::optional<std::int64_t> total_bytes; // the sum of the listed sizes; no value when it is 0 or less
    nlohmann::json sequence; // as listed, read by sync/release_check only when the manifest must be signed
    nlohmann::json expires;  // likewise
};

// One entry of `files`, read when its turn comes.
struct ManifestEntry {
    std::string path;
    std::int64_t size = 0;
    std::optional<std::string> sha1; // no value: the entry has no digest
};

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

// Parses and validates a manifest document (UTF-8 JSON without a byte-order mark, an object at the top) and
// sums the listed sizes. Throws std::runtime_error with the reason.
inline constexpr std::size_t MAX_MANIFEST_SIZE = 64 * 1024 * 1024; // bytes; 100,000 entries need about 15 MB
Manifest parse_manifest(std::string_view body);

// Reads the entry's path, size and digest. Throws std::runtime_error when the path is missing or not text,
// or when the digest is neither text nor empty.
ManifestEntry read_manifest_entry(const nlohmann::json& entry);
