#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/game_folder.h"
#include "net/http_client.h"
#include "sync/look_ahead.h"
#include "manifest/manifest.h"
#include "sync/progress_queue.h"
#include "sync/settings.h"

// What one run keeps from start to end; sync_entry reads the folder and the total and updates the counters.
struct RunState {
    const GameFolder* folder = nullptr; // the game folder, held by the run
    std::optional<std::int64_t> total_bytes;
    std::int64_t completed_bytes = 0;
    std::int64_t network_downloaded = 0;       // every byte received in the run, failed attempts included
    std::optional<double> download_start_time; // clock reading when the run's first download began
};

// True when the file at `place` in `folder` is current for `entry`: its digest matches the listed one, or
// without a digest its size the listed size. Anything else standing there (a named pipe, a device, a folder)
// is not, and is never opened in a way that could wait; a file that cannot be read is not either.
bool is_current(const GameFolder& folder, const std::filesystem::path& place, const ManifestEntry& entry);

// Brings the file of the manifest's entry number `index` up to date in the game folder: skips it when it is
// current, otherwise downloads it into "{file}.part" (or takes what `ahead` fetched for it), verifies it and
// renames it into place, with up to MAX_RETRIES_PER_FILE attempts. Reports through `queue`. Returns when the
// file is current; throws std::runtime_error with the text that ends the run when it cannot be brought up to
// date, at once when the game folder itself stands in the way (no space, no right, a folder where the file
// goes, the folder gone), which no pause heals.
void sync_entry(const Manifest& manifest, std::size_t index, RunState& run, HttpClient& http,
                const SyncSettings& settings, ProgressQueue& queue, LookAhead& ahead);
