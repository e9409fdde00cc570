/*
 * Finds, checks, marks and clears the launcher versions in the player's folder. A version is a
 * folder named by its release's sequence, with a release file that lists its contents; empty mark
 * files beside the folders tell a later start what became of an earlier one. version_to_start
 * picks the newest version that intact_version confirms, mark_starting is written before that
 * version runs, and mark_started once its window is up. remove_old_versions reads the same marks
 * to choose which older version stays.
 */
#include "self_update/version_folders.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <map>
#include <system_error>

#include "manifest/entry_mapping.h"
#include "manifest/manifest.h"
#include "manifest/manifest_reader.h"
#include "manifest/sha1.h"
#include "platform/ascii.h"
#include "platform/home_folder.h"
#include "platform/replace_file.h"
#include "platform/utf8_path.h"

namespace fs = std::filesystem;

namespace {

// A start that ran a version and saw no window of it come up for this long takes that version for one that
// cannot start.
constexpr std::chrono::seconds COMES_UP_WITHIN{60};

// "starting-12" is written before version 12 runs and "started-12" after its window came up; the
// first without the second is what never_came_up looks for.
constexpr char STARTING[] = "starting-";
constexpr char STARTED[] = "started-";
// Neither suffix leaves a name of digits alone, so sequence_named gives no value for "12.part" or
// "12.removing" and no start takes such a folder for a version.
constexpr char UNFINISHED[] = ".part";
constexpr char REMOVING[] = ".removing";

// The sequence a folder name of a complete version stands for; no value for any other name.
std::optional<std::uint64_t> sequence_named(const std::string& name) {
    // Nineteen digits fit 64 bits even when all are nines, while a longer number could make stoull
    // throw. A leading zero is refused so that std::to_string gives back the same name: "012"
    // would otherwise lead to the folder "12".
    if (name.empty() || name.size() > 19 || name.find_first_not_of("0123456789") != std::string::npos ||
        name.front() == '0')
        return std::nullopt;
    return std::stoull(name);
}

std::string read_small_file(const fs::path& path) {
    File file = File::open_for_reading(path);
    std::string text;
    std::vector<char> piece(std::size_t{64} * 1024);
    for (;;) {
        const std::size_t count = file.read_some(piece);
        if (count == 0)
            break;
        text.append(piece.data(), count);
        // Tested after each piece, so that a huge file ends the reading soon after the limit
        // instead of filling the memory.
        if (text.size() > MAX_MANIFEST_SIZE)
            throw std::runtime_error("too long");
    }
    return text;
}

std::optional<Manifest> release_manifest(const fs::path& folder) {
    try {
        return parse_manifest(read_small_file(folder / RELEASE_FILE));
    } catch (const std::exception&) {
        // A release file that is missing, unreadable, too long or malformed comes to the same: the
        // folder is no version, and the callers go on to the next one.
        return std::nullopt;
    }
}

fs::path mark(const fs::path& versions, const char* kind, std::uint64_t sequence) {
    return versions / (kind + std::to_string(sequence));
}

// True when a start ran the version of `sequence` long enough ago and its window never came up.
bool never_came_up(const fs::path& versions, std::uint64_t sequence) {
    std::error_code error;
    if (fs::exists(mark(versions, STARTED, sequence), error))
        return false;
    // A missing mark sets the error, so a version no start has tried yet is not ruled out. A mark
    // 45 seconds old gives false, since the window may still come up; one 61 seconds old gives
    // true.
    const auto started = fs::last_write_time(mark(versions, STARTING, sequence), error);
    return !error && fs::file_time_type::clock::now() - started > COMES_UP_WITHIN;
}

// Removes `folder` after renaming it aside in one step, so that no start meets it half removed; a folder
// whose files a program holds stays (Windows refuses the rename).
void remove_version_folder(const fs::path& folder) {
    std::error_code error;
    fs::path aside = folder;
    // A folder that already has the suffix is left from a removal cut short, and only the deleting
    // remains.
    if (aside.extension() != REMOVING) {
        aside = fs::path(folder.string() + REMOVING);
        fs::rename(folder, aside, error);
        if (error)
            return;
    }
    fs::remove_all(aside, error);
}

} // namespace

// Works from its arguments alone and touches no disk. On the branch other than Windows,
// XDG_DATA_HOME "/data" gives "/data/qel-launcher/versions"; with "data" and the home
// "/home/player" it gives "/home/player/.local/share/qel-launcher/versions".
std::optional<std::string>
versions_folder(Branch branch, const std::function<std::optional<std::string>(const char*)>& variable,
                const std::optional<std::string>& home) {
    if (branch == Branch::windows) {
        const std::optional<std::string> local = variable("LOCALAPPDATA");
        if (!local || local->empty())
            return std::nullopt;
        return join_path(branch, join_path(branch, *local, "QeL Orvandel Launcher"), "versions");
    }
    const std::optional<std::string> data = variable("XDG_DATA_HOME");
    // The XDG rule: a value that is not an absolute path is to be ignored.
    if (data && data->starts_with('/'))
        return join_path(branch, join_path(branch, *data, "qel-launcher"), "versions");
    if (!home || home->empty())
        return std::nullopt;
    return join_path(branch, join_path(branch, join_path(branch, *home, ".local/share"), "qel-launcher"),
                     "versions");
}

fs::path versions_folder() {
    const std::optional<std::string> folder = versions_folder(
        HOST_BRANCH,
        [](const char* name) -> std::optional<std::string> {
            // getenv returns null for a variable that is not set, and a std::string must not be
            // built from null.
            const char* value = std::getenv(name);
            return value ? std::optional<std::string>(value) : std::nullopt;
        },
        home_folder());
    if (!folder)
        throw std::runtime_error("Spouštěč nenašel složku pro svá data (LOCALAPPDATA ani domovskou složku)");
    return path_from_utf8(*folder);
}

std::optional<LauncherRelease> release_in(const fs::path& folder) {
    const std::optional<Manifest> manifest = release_manifest(folder);
    if (!manifest)
        return std::nullopt;
    try {
        return read_launcher_release(*manifest);
    } catch (const RefusedRelease&) {
        return std::nullopt;
    }
}

std::optional<LauncherVersion> intact_version(const fs::path& folder, std::string_view platform,
                                              const std::function<void()>& between_reads) {
    const std::optional<Manifest> manifest = release_manifest(folder);
    if (!manifest)
        return std::nullopt;
    LauncherVersion version{folder, {}, {}};
    try {
        version.release = read_launcher_release(*manifest);
        if (version.release.platform != platform)
            return std::nullopt;
        for (std::size_t i = 0; i < manifest->size(); ++i) {
            const ManifestEntry entry = manifest->entry(i);
            // Without a hash there is nothing to compare the file with, so one such entry makes
            // the whole version count as not intact.
            if (!entry.sha1 || !entry.size_listed)
                return std::nullopt;
            const fs::path path = folder / relative_place(entry.path);
            // Held before it is read: what was checked is what runs.
            if (HOST_BRANCH == Branch::windows)
                version.held.push_back(File::open_held(path));
            File file = File::open_for_reading(path);
            if (!equal_ignoring_ascii_case(sha1_of(file, between_reads), *entry.sha1))
                return std::nullopt;
        }
    } catch (const RefusedRelease&) {
        return std::nullopt;
    } catch (const FileError&) {
        return std::nullopt;
    } catch (const std::runtime_error&) {
        return std::nullopt; // a path the release may not name, a file that is no file
    }
    return version;
}

std::optional<LauncherVersion> version_to_start(const fs::path& installed, const fs::path& versions,
                                                std::string_view platform) {
    // Newest first; the installed one before a player's of the same sequence.
    std::multimap<std::uint64_t, fs::path, std::greater<>> candidates;
    // A multimap keeps equal keys in the order they were inserted, so adding the installed version
    // first is what puts it ahead of a player's folder of the same sequence.
    if (const std::optional<LauncherRelease> release = release_in(installed))
        candidates.emplace(release->sequence, installed);
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(versions, error)) {
        const std::optional<std::uint64_t> sequence = sequence_named(entry.path().filename().string());
        if (sequence && entry.is_directory(error))
            candidates.emplace(*sequence, entry.path());
    }
    for (const auto& [sequence, folder] : candidates) {
        // Marks rule out only the player's versions; the installed one is the last resort and is
        // tried whatever they say.
        if (folder != installed && never_came_up(versions, sequence))
            continue;
        // The name gave the place in the order, so the release inside must agree with it: a folder
        // "14" holding release 12 would otherwise be run ahead of a real 13.
        if (std::optional<LauncherVersion> version = intact_version(folder, platform);
            version && version->release.sequence == sequence)
            return version;
    }
    return std::nullopt;
}

void mark_starting(const fs::path& versions, std::uint64_t sequence) {
    create_folder(versions);
    // Written at each start and not just the first, because never_came_up counts from the time of
    // this file.
    replace_file(mark(versions, STARTING, sequence), "", 0644);
}

void mark_started(const fs::path& versions, std::uint64_t sequence) {
    create_folder(versions);
    // Only the existence of this mark is ever read, so one that is there already is left alone.
    if (!fs::exists(mark(versions, STARTED, sequence)))
        replace_file(mark(versions, STARTED, sequence), "", 0644);
}

// With 12 running, folders 9, 10, 11, 12 and 13, and "started" marks for 9 and 10, version 10
// stays as the fallback and 9 and 11 go. The running version and newer ones are not touched.
void remove_old_versions(const fs::path& versions, std::uint64_t running) {
    std::error_code error;
    std::vector<std::uint64_t> complete;
    std::vector<fs::path> to_remove;
    for (const fs::directory_entry& entry : fs::directory_iterator(versions, error)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(REMOVING)) {
            to_remove.push_back(entry.path());
        } else if (name.ends_with(UNFINISHED)) {
            // 5 is the length of ".part". An unfinished folder newer than the running version
            // stays, since bring_release goes on from what it holds.
            const std::optional<std::uint64_t> sequence = sequence_named(name.substr(0, name.size() - 5));
            if (sequence && *sequence <= running)
                to_remove.push_back(entry.path());
        } else if (const std::optional<std::uint64_t> sequence = sequence_named(name)) {
            complete.push_back(*sequence);
        }
    }
    // The newest that came up before the one that runs stays, for a start to fall back on.
    std::optional<std::uint64_t> before;
    for (const std::uint64_t sequence : complete)
        if (sequence < running && fs::exists(mark(versions, STARTED, sequence), error) &&
            (!before || sequence > *before))
            before = sequence;
    // When no older version came up, `before` is empty and differs from every sequence, so all the
    // older ones go.
    for (const std::uint64_t sequence : complete)
        if (sequence < running && sequence != before)
            to_remove.push_back(versions / std::to_string(sequence));
    // Folders go before marks: one that could not be renamed still exists below and so keeps its
    // marks.
    for (const fs::path& folder : to_remove)
        remove_version_folder(folder);
    // The marks of versions that are gone.
    for (const fs::directory_entry& entry : fs::directory_iterator(versions, error)) {
        const std::string name = entry.path().filename().string();
        for (const char* kind : {STARTING, STARTED}) {
            if (!name.starts_with(kind))
                continue;
            const std::optional<std::uint64_t> sequence =
                sequence_named(name.substr(std::string_view(kind).size()));
            // Marks of the running version stay even without a folder here, since it may be the
            // installed one, which lies elsewhere.
            if (sequence && *sequence < running && !fs::exists(versions / std::to_string(*sequence), error))
                fs::remove(entry.path(), error);
        }
    }
}
