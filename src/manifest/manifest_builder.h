#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "manifest/chunker.h"

// What a manifest says of the release it describes, for a launcher that takes signed manifests only.
struct ManifestRelease {
    std::uint64_t sequence = 0;         // grows with every publication; 0: not listed
    std::optional<std::string> expires; // RFC 3339 time after which launchers refuse it; no value: never
};

// The update manifest of a game folder: every regular file below `game_dir` with its "/"-joined path, size
// and lower-case SHA-1, sorted by path so that the same tree always gives the same document, and with
// `chunking` the chunks of every file of at least CHUNKED_FILE_SIZE bytes. Throws std::runtime_error for a
// tree the launcher could not take on Linux or Windows (a path it refuses, two names of one file, a link
// leading outside, an unreadable or special file, no files at all).
nlohmann::ordered_json build_manifest(const std::filesystem::path& game_dir, const std::string& base_url,
                                      const ManifestRelease& release = {},
                                      const std::optional<ChunkParameters>& chunking = DEFAULT_CHUNKING);
