#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/chunker.h"
#include "manifest/manifest_builder.h"
#include "publish/manifest_signing.h"
#include "publish/release_folder.h"

// What qel_publish is asked to do.
struct PublishOptions {
    std::string url; // where the web server serves `public_dir`, ending in "/"
    ManifestRelease release;
    std::optional<ChunkParameters> chunking = DEFAULT_CHUNKING;
    std::vector<std::filesystem::path> keys; // secret key files; none: no signature
    std::string minisign = "minisign";
    SigningNotes signing_notes; // what the operator is told around each key's signing (and password)
    std::chrono::hours keep{24};
    std::filesystem::path game_dir;
    std::filesystem::path public_dir;
};

// What a publication did, for its summary.
struct Publication {
    nlohmann::ordered_json manifest; // as published
    ReleaseFiles files;
    std::vector<std::string> signature_files;    // written, below the public folder
    std::vector<std::string> stale_signatures;   // of keys that sign no more, removed
    std::vector<std::string> removed_releases;   // "files/N"
    std::vector<std::string> unfinished_removed; // left by publications that ended midway
    std::optional<std::string> flush_failure;    // the release is out, but may not be on the disk yet
    std::optional<std::string> cleanup_failure;  // the release is out, but an old one is still there
};

// The public folder's layout: the manifest and its signatures (links, see manifest_links.h), one folder of
// files per release, and one of its manifest and signatures.
inline constexpr char MANIFEST_NAME[] = "manifest.json";
inline constexpr char FILES_FOLDER[] = "files";

// Publishes the game folder as a new release in the public folder: its files in "files/<sequence>/" (hard
// links to the release before for files it already had, copies of the rest), the manifest whose base_url
// points there, with the files the release drops under "removed", signed with every key, in
// "manifests/<sequence>/"; each of those folders on the disk, then the names launchers fetch switched to the
// new release by one rename (manifest_links.h), and the release folders past keeping removed. Every URL of
// a release stays the same bytes for as long as it exists. Throws std::runtime_error when the publication
// cannot be made; the public folder then serves the release it had, without anything of this one. Whatever
// ends it, at any step, the folder serves one whole release.
Publication publish(const PublishOptions& options);
