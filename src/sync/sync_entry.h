#pragma once

#include <cstddef>

#include "sync/run.h"

// Brings the file of entry `index` up to date: skips it when current, otherwise brings it into
// "{file}.part", verifies it and renames it into place, with up to MAX_RETRIES_PER_FILE attempts. Throws
// std::runtime_error with the text that ends the run; at once when the folder itself stands in the way
// (no space, no right, the folder gone), which no pause heals.
void sync_entry(Run& run, std::size_t index);
