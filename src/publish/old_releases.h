#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The release folders below "files/" of the public folder, and which of them a publication removes.

// The number of a release folder's name ("1767000000"); none for any other name (not only digits, a
// leading zero, 0, beyond the 64-bit range), which a publication leaves alone.
std::optional<std::uint64_t> release_number(std::string_view name);

// The number of a release folder that a publication was still making when it ended (".1767000000.tmp").
std::optional<std::uint64_t> unfinished_release_number(std::string_view name);

// A release folder and when it was published (its modification time).
struct ReleaseFolder {
    std::uint64_t sequence = 0;
    std::filesystem::file_time_type published;
};

// The release folders a publication of `current` removes, in ascending order, when the release before it
// was `previous` (0: none). A folder above `previous` other than `current` was never announced by a
// manifest (its publication ended before the manifest's rename) and goes at once. Every other folder but
// `current` goes once the next newer of those that stay was published more than `keep` before `now`: a
// launcher that read the manifest before that release has had `keep` to fetch its files. `current` counts
// as published `now`.
std::vector<std::uint64_t> releases_to_remove(const std::vector<ReleaseFolder>& folders,
                                              std::uint64_t previous, std::uint64_t current,
                                              std::filesystem::file_time_type now, std::chrono::hours keep);

// Removes from `files_folder` the release folders that releases_to_remove names; leaves every other name
// alone. Returns the numbers removed. Throws std::runtime_error in the operator's words when one cannot be
// removed.
std::vector<std::uint64_t> remove_old_releases(const std::filesystem::path& files_folder,
                                               std::uint64_t previous, std::uint64_t current,
                                               std::chrono::hours keep);

// Removes from `folder` the folders that publications ended midway left behind (unfinished_release_number
// names them). Returns their names.
std::vector<std::string> remove_unfinished(const std::filesystem::path& folder);

// Removes from `manifests_folder` the folder of each release whose folder is gone from `files_folder`, but
// that of `current`: its manifest and signatures go with its files.
void remove_manifests_without_files(const std::filesystem::path& manifests_folder,
                                    const std::filesystem::path& files_folder, std::uint64_t current);
