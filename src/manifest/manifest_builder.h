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

// The update manifest of a game folder: every regular file below `game_dir` with its path relative to the
// folder (components joined with "/"), its size and its lower-case SHA-1, sorted by path so that the same
// tree always gives the same document. Throws std::runtime_error for a tree the launcher could not take: a
// path it would refuse on any system (a ".part" name, one too long, a name Windows cannot store such as
// "CON" or "a?b" among them), two names that are one file on Windows ("a.dat" and "A.DAT"), a name that is
// not UTF-8, a symbolic link leading outside the folder, an unreadable file, something that is neither
// file nor folder, or no files at all. `release` goes between "base_url" and "files". With `chunking`, the
// entry of each file of at least CHUNKED_FILE_SIZE bytes lists its chunks after "sha1", under "chunks": the
// rule, its parameters ("min", "avg", "max") and "list", each chunk as "<length>:<lower-case SHA-1>" in file
// order; invalid parameters throw std::invalid_argument.
nlohmann::ordered_json build_manifest(const std::filesystem::path& game_dir, const std::string& base_url,
                                      const ManifestRelease& release = {},
                                      const std::optional<ChunkParameters>& chunking = DEFAULT_CHUNKING);
