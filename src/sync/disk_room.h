#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "manifest/entry_places.h"
#include "manifest/manifest.h"
#include "platform/game_folder.h"

// Not enough room on the disk, with the player's sentence that gives both figures.
struct NoRoom : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The room a run needs on the disk, told before a byte is fetched rather than after minutes of
// downloading. What a file adds is its listed size less what stands at its place now (a missing file counts
// whole, one of the listed size nothing, as it is likely current); an entry listed again, one without a
// listed size and the entries the run does not reach add nothing. The run's own temporaries ("{file}.part")
// are free room: the run replaces or removes them.
class DiskRoom {
public:
    // Looks at the place of every entry, reading no file.
    DiskRoom(const Manifest& manifest, const EntryPlaces& places, const GameFolder& folder);

    // What the files of the run add to the folder together.
    std::uint64_t growth() const { return growth_from.front(); }

    // Throws NoRoom when the files of the run cannot fit into the free space of the folder's file system.
    void check_all() const;

    // The same at the turn of entry `index`, which must be fetched: its temporary of `size` bytes, beside
    // the file it replaces, of which `in_temporary` bytes are there already, and what the entries after it
    // add, must fit into the room free now.
    void check_entry(std::size_t index, std::uint64_t size, std::uint64_t in_temporary) const;

private:
    void check(std::uint64_t needed, std::uint64_t free) const;

    const GameFolder& folder;
    std::vector<std::uint64_t> growth_from; // [i]: what entries i and after add; one more 0 at the end
    std::uint64_t in_temporaries = 0;       // bytes of the run's own temporaries
};
