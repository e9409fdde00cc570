/*
 * Compares the bytes a run adds to the folder with the free space. The constructor sums growth
 * from the last entry back, so a check at one entry's turn reads the need of all later ones
 * without looking at the disk again. Growths 5, 0 and 7 become 12, 7, 7 and 0.
 */
#include "sync/disk_room.h"

#include <stdexcept>
#include <string>

#include "manifest/entry_mapping.h"
#include "platform/format.h"
#include "platform/utf8_path.h"

DiskRoom::DiskRoom(const Manifest& manifest, const EntryPlaces& places, const GameFolder& game_folder)
    : folder(game_folder), growth_from(places.placeable + 1, 0) {
    for (std::size_t i = places.placeable; i-- > 0;) {
        growth_from[i] = growth_from[i + 1];
        // Skipping before the temporary is measured keeps a repeated entry's temporary from
        // counting twice.
        if (places.repeated[i])
            continue;
        const ManifestEntry entry = manifest.entry(i);
        const std::filesystem::path place = relative_place(entry.path);
        if (const PlaceStatus part = folder.own_file_status(std::filesystem::path(place).concat(PART_SUFFIX));
            part.kind == PlaceStatus::Kind::file)
            in_temporaries += part.size;
        // A negative size would turn into a huge number in the cast below.
        if (entry.size <= 0)
            continue;
        const auto listed = static_cast<std::uint64_t>(entry.size);
        const PlaceStatus now = folder.status(place);
        const std::uint64_t there = now.kind == PlaceStatus::Kind::file ? now.size : 0;
        if (listed > there)
            growth_from[i] += listed - there;
    }
}

void DiskRoom::check_all() const {
    check(growth(), folder.free_space() + in_temporaries);
}

// With size 100, 30 bytes in the temporary and 50 for later entries, 120 must be free. A temporary
// larger than `size` needs nothing more, where a plain subtraction would wrap.
void DiskRoom::check_entry(std::size_t index, std::uint64_t size, std::uint64_t in_temporary) const {
    const std::uint64_t after = index + 1 < growth_from.size() ? growth_from[index + 1] : 0;
    check((size > in_temporary ? size - in_temporary : 0) + after, folder.free_space());
}

void DiskRoom::check(std::uint64_t needed, std::uint64_t free) const {
    if (needed > free)
        throw NoRoom("Na disku se složkou " + path_to_utf8(folder.path()) +
                     " není dost místa: stahování potřebuje " + human_size(static_cast<double>(needed)) +
                     ", volných je jen " + human_size(static_cast<double>(free)) +
                     ". Uvolni místo a zkus to znovu.");
}
