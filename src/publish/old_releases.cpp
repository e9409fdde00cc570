/*
 * Decides which release folders a publication deletes, and deletes them. Folder names are parsed
 * strictly into numbers, and names that do not parse are left out of the release clean-up.
 * remove_old_releases gathers numbers and modification times, lets releases_to_remove choose
 * without touching the disk, and only then deletes. The clean-up of manifests compares two folders
 * by name, so it finds the releases whose files are already gone when it runs.
 */
#include "publish/old_releases.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <system_error>

#include "platform/utf8_path.h"
#include "publish/public_files.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view UNFINISHED_PREFIX = ".";
constexpr std::string_view UNFINISHED_SUFFIX = ".tmp";

// is_directory follows symbolic links, so a link to a folder has to be ruled out separately; only
// real folders are ever removed here.
bool is_folder(const fs::directory_entry& entry) {
    std::error_code error;
    return entry.is_directory(error) && !entry.is_symlink(error);
}

// The entries of `folder`, read before any is removed.
std::vector<fs::directory_entry> folder_entries(const fs::path& folder) {
    // Listing first matters because a directory iterator does not promise what it shows once
    // entries are deleted during the walk.
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    std::vector<fs::directory_entry> listed;
    for (; !error && entries != fs::directory_iterator(); entries.increment(error))
        listed.push_back(*entries);
    // A failed step ends the loop just as the end of the folder does; this check keeps a partial
    // list from passing for a full one.
    if (error)
        throw std::runtime_error("Nelze číst složku " + path_to_utf8(folder) + " (" + error.message() + ")");
    return listed;
}

} // namespace

std::optional<std::uint64_t> release_number(std::string_view name) {
    // Refusing a leading zero gives each number one spelling, so std::to_string of the result is
    // the folder's name again; remove_old_releases builds its paths that way.
    if (name.empty() || name.front() == '0' ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    // Digits alone can still exceed 64 bits: 18446744073709551616 is one too many and gives no
    // number.
    if (error != std::errc() || end != name.data() + name.size())
        return std::nullopt;
    return number;
}

std::optional<std::uint64_t> unfinished_release_number(std::string_view name) {
    if (!name.starts_with(UNFINISHED_PREFIX) || !name.ends_with(UNFINISHED_SUFFIX))
        return std::nullopt;
    name.remove_prefix(UNFINISHED_PREFIX.size());
    name.remove_suffix(UNFINISHED_SUFFIX.size());
    // What is left must pass the same strict rule as a finished folder's name, so ".07.tmp" gives
    // no number.
    return release_number(name);
}

// With previous 30, current 40 and keep 48 hours, take folders 10, 20, 30 and 35, where 20 is 72
// hours old and 30 is 24. 35 goes at once, as it is above 30. 10 goes because 20 has been out for
// 72 hours; 20 stays because 30 has been out for only 24, and 30 stays because 40 counts as
// published now.
std::vector<std::uint64_t> releases_to_remove(const std::vector<ReleaseFolder>& folders,
                                              std::uint64_t previous, std::uint64_t current,
                                              fs::file_time_type now, std::chrono::hours keep) {
    std::vector<ReleaseFolder> announced;
    std::vector<std::uint64_t> removed;
    for (const ReleaseFolder& folder : folders) {
        // Left out here and added once below with the time `now`, so that its folder's own
        // modification time plays no part and it is not listed twice.
        if (folder.sequence == current)
            continue;
        if (folder.sequence > previous)
            removed.push_back(folder.sequence);
        else
            announced.push_back(folder);
    }
    announced.push_back({current, now});
    std::sort(announced.begin(), announced.end(),
              [](const ReleaseFolder& a, const ReleaseFolder& b) { return a.sequence < b.sequence; });
    // The age tested is that of the next newer release, not the folder's own. The last entry has
    // no newer one and is never removed.
    for (std::size_t index = 0; index + 1 < announced.size(); ++index)
        if (now - announced[index + 1].published > keep)
            removed.push_back(announced[index].sequence);
    // Unannounced and outdated numbers were added in two separate passes, so the ascending order
    // has to be made here.
    std::sort(removed.begin(), removed.end());
    return removed;
}

std::vector<std::uint64_t> remove_old_releases(const fs::path& files_folder, std::uint64_t previous,
                                               std::uint64_t current, std::chrono::hours keep) {
    std::vector<ReleaseFolder> folders;
    for (const fs::directory_entry& entry : folder_entries(files_folder)) {
        const std::optional<std::uint64_t> sequence = release_number(path_to_utf8(entry.path().filename()));
        if (!sequence || !is_folder(entry))
            continue;
        std::error_code error;
        const fs::file_time_type published = entry.last_write_time(error);
        // Thrown while the folders are still being gathered, so nothing has been deleted yet.
        if (error)
            throw std::runtime_error("Nelze zjistit čas změny složky " + path_to_utf8(entry.path()) + " (" +
                                     error.message() + ")");
        folders.push_back({*sequence, published});
    }
    std::vector<std::uint64_t> removed =
        releases_to_remove(folders, previous, current, fs::file_time_type::clock::now(), keep);
    for (const std::uint64_t sequence : removed)
        remove_tree(files_folder / std::to_string(sequence));
    return removed;
}

std::vector<std::string> remove_unfinished(const fs::path& folder) {
    std::vector<std::string> removed;
    for (const fs::directory_entry& entry : folder_entries(folder)) {
        const std::string name = path_to_utf8(entry.path().filename());
        // Both the name and the kind must match; a file or a link with such a name stays.
        if (unfinished_release_number(name) && is_folder(entry)) {
            remove_tree(entry.path());
            removed.push_back(name);
        }
    }
    return removed;
}

void remove_manifests_without_files(const fs::path& manifests_folder, const fs::path& files_folder,
                                    std::uint64_t current) {
    for (const fs::directory_entry& entry : folder_entries(manifests_folder)) {
        const fs::path name = entry.path().filename();
        std::error_code error;
        // The current release keeps its manifest folder even when it has no folder in
        // `files_folder`. The name is not checked for being a number, so any other folder without
        // a namesake there is removed.
        if (is_folder(entry) && name != std::to_string(current) &&
            !fs::is_directory(files_folder / name, error))
            remove_tree(entry.path());
    }
}
