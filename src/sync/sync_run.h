#pragma once

#include "net/http_client.h"
#include "platform/game_folder.h"
#include "sync/progress_queue.h"
#include "sync/run_plan.h"
#include "sync/settings.h"

// Brings `folder` to the release `plan` took (its addresses remember which were passed over): every entry in
// turn, as sync_entry brings it, then what the release dropped; the new sequence, when there is one, goes
// into place with the first files. Reports to `queue` as a run does, up to its last progress; the run's end
// ("done") is the caller's. Throws the failure that ends the run, and Stopped, with what is left to fetch,
// when the run was asked to stop.
void sync_to_plan(RunPlan& plan, const GameFolder& folder, HttpClient& http, const SyncSettings& settings,
                  ProgressQueue& queue);
