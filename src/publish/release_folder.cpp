/*
 * Builds the manifest entry of each game file and puts its bytes into the release folder. The
 * digest and size in the fresh entry decide whether the previous release's file can be linked;
 * copying is the fallback whenever a check or the link itself says no.
 */
#include "publish/release_folder.h"

#include <stdexcept>
#include <system_error>

#include "manifest/entry_mapping.h"
#include "platform/utf8_path.h"
#include "publish/public_files.h"

namespace {

namespace fs = std::filesystem;

// The file that `previous` published under `path` with `sha1`, when it is still there as it was listed.
std::optional<fs::path> published_copy(const PreviousRelease& previous, const std::string& path,
                                       const std::string& sha1, std::uint64_t size) {
    const auto listed = previous.files.find(path);
    // Digests are compared as text, so both sides must be in lower case.
    if (listed == previous.files.end() || listed->second.sha1 != sha1 ||
        listed->second.size != static_cast<std::int64_t>(size))
        return std::nullopt;
    const fs::path file = previous.folder / relative_place(path);
    std::error_code error;
    // symlink_status makes a symbolic link fail the test, and a missing file fails it too.
    if (!fs::is_regular_file(fs::symlink_status(file, error)) || fs::file_size(file, error) != size || error)
        return std::nullopt;
    return file;
}

// True when `a` and `b` are one file (the same device and inode), or when that cannot be told.
bool maybe_same_file(const fs::path& a, const fs::path& b) {
    std::error_code error;
    const bool same = fs::equivalent(a, b, error);
    // Doubt counts as the same file: a needless copy costs only room, while a wrong link would tie
    // the release to the game folder.
    return same || error;
}

} // namespace

ReleaseFiles fill_release_folder(const std::vector<GameFile>& files,
                                 const std::optional<ChunkParameters>& chunking,
                                 const PreviousRelease& previous, const fs::path& folder) {
    ReleaseFiles release;
    for (const GameFile& file : files) {
        nlohmann::ordered_json entry = describe_file(file, chunking);
        // A reference into `entry`, so it may be used only until the entry is moved away at the
        // end of the loop.
        const std::string& sha1 = entry["sha1"].get_ref<const std::string&>();
        const auto size = entry["size"].get<std::uint64_t>();
        const fs::path place = folder / relative_place(file.path);
        make_folder(place.parent_path());
        const std::optional<fs::path> published = published_copy(previous, file.path, sha1, size);
        const bool shared = published && maybe_same_file(*published, file.source);
        // A refused link falls through to the copy, counted under `copied` alone. One linked, one
        // shared and one new file give linked 1, copied 2, copied_shared 1.
        if (published && !shared && link_file(*published, place)) {
            ++release.linked;
            release.linked_bytes += size;
        } else {
            if (shared) {
                ++release.copied_shared;
                release.copied_shared_bytes += size;
            }
            // A mismatch means the entry no longer describes the copy, so the whole release is
            // given up.
            if (copy_public_file(file.source, place) != sha1)
                throw std::runtime_error("Soubor " + path_to_utf8(file.source) +
                                         " se během zveřejňování změnil; spusť qel_publish znovu, až se "
                                         "složka hry nebude měnit");
            ++release.copied;
            release.copied_bytes += size;
        }
        release.entries.push_back(std::move(entry));
    }
    return release;
}
