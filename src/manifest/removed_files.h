#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/manifest.h"

// A file that a release no longer lists, with the digest of the bytes it had. A launcher deletes it only
// while it holds exactly those bytes, so that nothing a player made or changed is ever lost.
struct RemovedFile {
    std::string path;
    std::string sha1; // 40 lower-case hexadecimal digits

    auto operator<=>(const RemovedFile&) const = default;
};

// The top-level "removed" list of the manifest `document` (none when the key is absent). Throws
// std::runtime_error when it is not an array of objects, each with a "path" that a launcher takes on Linux
// and on Windows and a "sha1" of 40 hexadecimal digits (read in lower case).
std::vector<RemovedFile> read_removed(std::string_view document);

// What a release that lists the paths `listed` removes after the release `previous`, whose own "removed"
// list is `previous_removed`: every file `previous` listed with a digest whose path is not listed any more,
// and every entry of `previous_removed`, so that a player who skips releases still meets them; without the
// paths listed again, also in another letter case (which Windows takes for the same file). Unique, sorted by
// path, then by digest. Throws std::runtime_error for a path of `previous` that a launcher would refuse.
std::vector<RemovedFile> removed_after(const Manifest& previous,
                                       const std::vector<RemovedFile>& previous_removed,
                                       const std::vector<std::string>& listed);
