#pragma once

#include <cstddef>

#include "sync/run.h"

// Brings the file of the manifest's entry number `index` up to date in the game folder: skips it when it is
// current; otherwise brings it into "{file}.part" (taken from the look-ahead, streamed whole, or built from
// its chunks), verifies it and renames it into place, with up to MAX_RETRIES_PER_FILE attempts, reporting
// through the run's queue. Throws std::runtime_error with the text that ends the run when the file cannot
// be brought up to date; at once when the game folder itself stands in the way (no space, no right, a
// folder where the file goes, the folder gone), which no pause heals.
void sync_entry(Run& run, std::size_t index);
