#include "sync/sync_run.h"

#include <algorithm>
#include <string>

#include "platform/format.h"
#include "sync/disk_room.h"
#include "sync/dropped_files.h"
#include "sync/look_ahead.h"
#include "sync/release_check.h"
#include "sync/rename_batches.h"
#include "sync/run.h"
#include "sync/sync_entry.h"

namespace {

// What a stopped run says: how much of the game it left to fetch; what it has verified stays, and so does
// what its temporary holds.
std::string stopped_text(const Run& state) {
    if (!state.total_bytes)
        return "Zastaveno. Co je stažené, zůstává; příští spuštění naváže.";
    const auto left = static_cast<double>(
        std::max<std::int64_t>(0, *state.total_bytes - state.completed_bytes - state.kept_on_stop));
    return "Zastaveno – zbývá stáhnout " + human_size(left) + " z " +
           human_size(static_cast<double>(*state.total_bytes)) +
           ". Co je stažené, zůstává; příští spuštění naváže.";
}

} // namespace

void sync_to_plan(RunPlan& plan, const GameFolder& folder, HttpClient& http, const SyncSettings& settings,
                  ProgressQueue& queue) {
    const Manifest& manifest = plan.taken.manifest;
    RenameBatches renames(folder);
    if (plan.taken.new_sequence)
        remember_sequence(folder, *plan.taken.new_sequence, renames);
    const DiskRoom room(manifest, plan.places, folder);
    room.check_all();
    LookAhead ahead(manifest, plan.places, folder, settings.look_ahead, http,
                    plan.addresses ? &*plan.addresses : nullptr, settings.stop.get());
    Run run{.manifest = manifest,
            .folder = folder,
            .http = http,
            .settings = settings,
            .queue = queue,
            .ahead = ahead,
            .room = room,
            .renames = renames,
            .mirrors = plan.addresses,
            .total_bytes = manifest.total_bytes};
    try {
        for (std::size_t i = 0; i < manifest.size(); ++i) {
            run.stop_if_requested();
            ahead.fetch_ahead(i);
            sync_entry(run, i);
        }
        // A dropped file goes only once every listed file is in place and on the disk.
        run.finish_renames();
        remove_dropped_files(run);
    } catch (const Stopped&) {
        // The files a failed or stopped run has verified are put in place too, as far as they can be.
        run.finish_renames_quietly();
        throw Stopped(stopped_text(run));
    } catch (...) {
        run.finish_renames_quietly();
        throw;
    }
    if (run.total_bytes)
        queue.put(ProgressMessage::progress(run.total_bytes, run.total_bytes));
}
