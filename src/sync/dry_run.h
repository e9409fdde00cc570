#pragma once

#include <string>

#include "sync/progress_queue.h"
#include "sync/settings.h"

// What a sync run of the game folder `target_dir` would do, told on `queue` and done nowhere. The manifest
// is taken as a run takes it (its signature and its release checked against the folder), and the room on
// the disk checked; then a status for each file the run would fetch whole (or the rest its temporary
// lacks) or patch by chunks, with the bytes that would cross the network, and for each file the release
// dropped that it would delete; last a status with `summary` set: those bytes together and how many files
// each way. Nothing is written or created, and the folder is only read, under no lock, so that a run at the
// same time is never kept out (what it writes meanwhile may show). A folder that does not exist is planned
// as empty. Ends with ("done", true), or with ("error", text) and ("done", false), where a run would fail
// before its first download, or with a stop of `settings.stop`.
void dry_run(const std::string& target_dir, const SyncSettings& settings, ProgressQueue& queue);
