#pragma once

#include <cstddef>
#include <string_view>

#include "manifest/manifest.h"

// Reads and validates a manifest document (UTF-8 JSON without a byte-order mark, an object at the top) event
// by event into the compact Manifest, and sums the listed sizes. Throws std::runtime_error with the reason.
// Keys it does not know are ignored; a key given twice counts with its last value. "mirrors" must be an array
// of http or https addresses, "removed" an array of objects with a "path" and a 40-digit hexadecimal "sha1".
inline constexpr std::size_t MAX_MANIFEST_SIZE = 64 * 1024 * 1024; // bytes; 100,000 entries need about 15 MB
Manifest parse_manifest(std::string_view body);
