#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/chunker.h"
#include "manifest/manifest_builder.h"

// A file of the release now published, as its manifest lists it.
struct PublishedFile {
    std::string sha1; // lower case
    std::int64_t size = 0;
};

// The release now published: its folder (which need not exist) and its files by path.
struct PreviousRelease {
    std::filesystem::path folder;
    std::map<std::string, PublishedFile, std::less<>> files;
};

// The entries of a new release and how its files came into its folder.
struct ReleaseFiles {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    std::size_t linked = 0;
    std::uint64_t linked_bytes = 0;
    std::size_t copied = 0;
    std::uint64_t copied_bytes = 0;
    // Of those copied, the files the release before holds as the game folder's very file (one file under two
    // names, as `cp -al` makes a game folder from a release), which a link would have tied to the game
    // folder.
    std::size_t copied_shared = 0;
    std::uint64_t copied_shared_bytes = 0;
};

// Describes each of `files` (describe_file, with `chunking`) and puts it into the new, empty `folder` at its
// path: as a hard link to the file of `previous` when that lists the path with the same digest and holds a
// file of its size there that is not the game folder's own file under another name, which costs no room and
// no upload; otherwise as a copy, never as a link into the game folder, whose files may change after they are
// published. Throws std::runtime_error in the operator's words, also for a file that changed between its
// description and its copy.
ReleaseFiles fill_release_folder(const std::vector<GameFile>& files,
                                 const std::optional<ChunkParameters>& chunking,
                                 const PreviousRelease& previous, const std::filesystem::path& folder);
