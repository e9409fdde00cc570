#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/branch.h"
#include "platform/file.h"
#include "self_update/launcher_release.h"

// The launcher's versions on a player's machine: the installed one (the installer's folder, which only the
// installer changes) and the player's own, each in a folder of its own below the player's data folder,
// where no version ever needs elevation:
//   <versions>/<sequence>           a complete version, every file checked against its release
//   <versions>/<sequence>.part      one being brought, which no start runs
//   <versions>/<sequence>.removing  one being removed
// A version folder holds its release's files and the release itself (RELEASE_FILE); it becomes one a start
// may run by one rename, from "<sequence>.part" to "<sequence>".

inline constexpr char RELEASE_FILE[] = "release.json";

// The folder of the player's versions: "%LOCALAPPDATA%\QeL Orvandel Launcher\versions" on Windows;
// elsewhere "$XDG_DATA_HOME/qel-launcher/versions", "~/.local/share/qel-launcher/versions" without it.
// `variable` reads the environment, `home` is the home folder. No value when none can be told.
std::optional<std::string>
versions_folder(Branch branch, const std::function<std::optional<std::string>(const char*)>& variable,
                const std::optional<std::string>& home);
// The same for this system and user. Throws std::runtime_error when there is none.
std::filesystem::path versions_folder();

// A version, found complete and undamaged.
struct LauncherVersion {
    std::filesystem::path folder;
    LauncherRelease release;
    // Its files, held open for reading while the caller holds this: on Windows nobody may change, replace
    // or delete them meanwhile (a start checks them and runs them while they are held); elsewhere empty.
    std::vector<File> held;
};

// The release a version folder holds (its RELEASE_FILE read, a launcher release of any platform); no value
// when it holds none that can be read.
std::optional<LauncherRelease> release_in(const std::filesystem::path& folder);

// The version `folder` holds when it is intact: a release for `platform` in its RELEASE_FILE, and every
// file that release lists there, of its listed size and digest. No value otherwise: a file missing (a virus
// scanner quarantined it), changed, or no release. `between_reads` runs before every read.
std::optional<LauncherVersion> intact_version(const std::filesystem::path& folder, std::string_view platform,
                                              const std::function<void()>& between_reads = {});

// The version a start runs: of the installed one (`installed`) and the player's complete versions in
// `versions`, the intact one of the highest sequence, passing over one that a start ran and that never came
// up (mark_started), which is what a version that cannot start leaves. No value when none is intact.
std::optional<LauncherVersion> version_to_start(const std::filesystem::path& installed,
                                                const std::filesystem::path& versions,
                                                std::string_view platform);

// Marks, in `versions`, that a start runs the version of `sequence` now (before it runs it), and that its
// window came up. Throws FileError.
void mark_starting(const std::filesystem::path& versions, std::uint64_t sequence);
void mark_started(const std::filesystem::path& versions, std::uint64_t sequence);

// Removes the player's versions below `running` (the sequence of the version that runs) but the newest one
// that came up before it, unfinished ones of no newer release, and what an earlier removal left. A version
// whose files a program holds open (a running launcher, a virus scanner) stays for a later start. Never
// throws: what cannot be removed now is removed later.
void remove_old_versions(const std::filesystem::path& versions, std::uint64_t running);
