#pragma once

#include <cstdint>

#include "platform/game_folder.h"
#include "manifest/entry_places.h"
#include "manifest/manifest.h"

// What the files of a run will add to the game folder, without reading any of them: every entry's listed
// size less what stands at its place now (a missing file counts whole, one of the listed size nothing, as
// it is likely current). An entry listed again, one without a listed size and the entries the run does not
// reach count nothing.
std::uint64_t bytes_still_to_write(const Manifest& manifest, const EntryPlaces& places,
                                   const GameFolder& folder);

// Throws std::runtime_error with a Czech sentence that gives both figures when the files of a run cannot fit
// into the free space of the folder's file system; so a full disk is found before the first byte is fetched,
// not after minutes of downloading.
void check_room(const Manifest& manifest, const EntryPlaces& places, const GameFolder& folder);
