#include "sync/disk_room.h"

#include <stdexcept>
#include <string>

#include "platform/format.h"
#include "platform/utf8_path.h"
#include "manifest/entry_mapping.h"

std::uint64_t bytes_still_to_write(const Manifest& manifest, const EntryPlaces& places,
                                   const GameFolder& folder) {
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < places.placeable; ++i) {
        if (places.repeated[i])
            continue;
        const ManifestEntry entry = manifest.entry(i);
        if (entry.size <= 0)
            continue;
        const auto listed = static_cast<std::uint64_t>(entry.size);
        const PlaceStatus now = folder.status(relative_place(entry.path));
        const std::uint64_t there = now.kind == PlaceStatus::Kind::file ? now.size : 0;
        if (listed > there)
            bytes += listed - there;
    }
    return bytes;
}

void check_room(const Manifest& manifest, const EntryPlaces& places, const GameFolder& folder) {
    const std::uint64_t needed = bytes_still_to_write(manifest, places, folder);
    const std::uint64_t free = folder.free_space();
    if (needed > free)
        throw std::runtime_error("Na disku se složkou " + path_to_utf8(folder.path()) +
                                 " není dost místa: stahování potřebuje " +
                                 human_size(static_cast<double>(needed)) + ", volných je jen " +
                                 human_size(static_cast<double>(free)) + ". Uvolni místo a zkus to znovu.");
}
