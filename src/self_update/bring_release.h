#pragma once

#include <filesystem>

#include "net/http_client.h"
#include "sync/run_plan.h"
#include "sync/settings.h"

// Brings the launcher release `plan` took (its text in plan.taken.text, checked by check_launcher_release)
// into the player's folder of versions `versions` as the version of its sequence, with the engine's own
// run: in "<sequence>.part", first given the files the version that runs (its folder `running`) holds of
// those the release lists, then synced as a game folder is (chunks against those files, resume, mirrors, the
// look past caches), every file then checked against the release once more, the release written beside
// them, all of it on the disk, and made a version that a start may run by one rename to "<sequence>".
// Returns that folder. A failure or a kill leaves at most "<sequence>.part", which the next attempt goes on
// from; no start ever runs it. Throws the run's failure, Stopped when `settings` ask it to stop.
std::filesystem::path bring_release(RunPlan& plan, const std::filesystem::path& running,
                                    const std::filesystem::path& versions, HttpClient& http,
                                    const SyncSettings& settings);
