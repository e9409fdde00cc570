#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/chunker.h"
#include "manifest/removed_files.h"

// What a manifest says of the release it describes, for a launcher that takes signed manifests only.
struct ManifestRelease {
    std::uint64_t sequence = 0;         // grows with every publication; 0: not listed
    std::optional<std::string> expires; // RFC 3339 time after which launchers refuse it; no value: never
    std::vector<std::string> mirrors;   // further addresses that hold the same files ("mirrors")
    // A release of the launcher itself, for the platform and of the version it names ("launcher"); no
    // value: a release of the game.
    struct Launcher {
        std::string platform;
        std::string version;
    };
    std::optional<Launcher> launcher;
};

// A regular file of a game folder: its path as the manifest lists it ("/"-joined, relative to the folder)
// and where it was found (for a symbolic link, the file it leads to).
struct GameFile {
    std::string path;
    std::filesystem::path source;
};

// Every regular file below `game_dir`, sorted by path so that the same tree always gives the same document.
// Throws std::runtime_error for a tree the launcher could not take on Linux or Windows (a path it refuses, a
// download's temporary left in the tree, two names of one file, a link leading outside, a special file, no
// files at all).
std::vector<GameFile> find_game_files(const std::filesystem::path& game_dir);

// The manifest entry of `file`: its path, size and lower-case SHA-1, and with `chunking` the chunks of a
// file of at least chunked_file_size(chunking) bytes, from one reading of the file. Throws std::runtime_error
// naming the file, with the system's words, when it cannot be read.
nlohmann::ordered_json describe_file(const GameFile& file, const std::optional<ChunkParameters>& chunking);

// The manifest document: `base_url`, the release's sequence and expiry, the `entries` of "files", and
// "removed" when `removed` is not empty.
nlohmann::ordered_json manifest_document(const std::string& base_url, const ManifestRelease& release,
                                         nlohmann::ordered_json entries,
                                         const std::vector<RemovedFile>& removed = {});

// The update manifest of a game folder: every file of find_game_files, described by describe_file.
nlohmann::ordered_json build_manifest(const std::filesystem::path& game_dir, const std::string& base_url,
                                      const ManifestRelease& release = {},
                                      const std::optional<ChunkParameters>& chunking = DEFAULT_CHUNKING);
