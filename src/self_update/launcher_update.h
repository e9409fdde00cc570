#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "self_update/launcher_release.h"
#include "sync/settings.h"

// The launcher's own update, one look at a time, on a thread of the caller's that nothing waits for.

// What a look needs: where the launcher's releases are (`settings.manifest_urls`, the build's address of the
// release for this platform; `settings.public_keys`, the keys the running build pins, which must sign it),
// the folder of the version that runs, and the player's folder of versions.
struct LauncherUpdate {
    SyncSettings settings;
    std::filesystem::path running;
    std::filesystem::path versions;
};

// The release the version in `folder` is, as far as it tells (no value for a folder without a release: a
// launcher not installed from a release, whose sequence counts as 0).
std::optional<LauncherRelease> running_release(const std::filesystem::path& folder);

// The update of the launcher as built: its releases at LAUNCHER_RELEASE_URL for this platform, signed by the
// keys it pins, the version that runs being the one in the program's own folder; no value for a build
// without that address, which never updates itself (the Debian package, whose updates are apt's), and
// where the system tells no program folder or no data folder of the player's.
std::optional<LauncherUpdate> this_launchers_update();

// The release of the newest version in `versions` newer than `running` (a sequence), which the next start
// runs unless it is damaged meanwhile; read from the version folders' release files alone.
std::optional<LauncherRelease> release_ready(const std::filesystem::path& versions, std::uint64_t running);

// Marks the version that runs as one whose window came up (mark_started), then starts one look
// (update_launcher), on a thread of its own that nothing waits for and that ends with the process, and
// returns at once; a failure of the look is dropped: the next start looks again.
void update_in_background(LauncherUpdate update);

// Looks for a release newer than the one that runs and, when there is one, brings it (bring_release) into a
// version the next start runs; removes versions no start needs any more. Returns the release ready for the
// next start, if any, also one an earlier look brought. Throws RefusedUpdate or RefusedRelease with the
// reason a release was refused (a signature of no pinned key, an expired release, an old one replayed,
// another platform's, one too large: nothing changes then), and the run's failure; a build that pins no key
// takes no release at all.
std::optional<LauncherRelease> update_launcher(const LauncherUpdate& update);
