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

// Looks for a release newer than the one that runs and, when there is one, brings it (bring_release) into a
// version the next start runs; removes versions no start needs any more. Returns the release ready for the
// next start, if any, also one an earlier look brought. Throws RefusedUpdate or RefusedRelease with the
// reason a release was refused (a signature of no pinned key, an expired release, an old one replayed,
// another platform's, one too large: nothing changes then), and the run's failure; a build that pins no key
// takes no release at all.
std::optional<LauncherRelease> update_launcher(const LauncherUpdate& update);
