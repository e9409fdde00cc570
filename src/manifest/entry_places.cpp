/*
 * Turns the paths of the leading entries into comparable keys, sorts entry indices by key and
 * walks the sorted order once. Equal keys then lie side by side, and a file comes right before
 * whatever needs it as a folder. Paths are asked for again during the walk, so `path_of` must give
 * the same answer each time.
 */
#include "manifest/entry_places.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "manifest/entry_mapping.h"

namespace {

// Keys compared with "/" before every other character, so that the places below a folder "x/..." follow
// "x" at once in the sorted order, before "x-y" or "x.dat".
bool key_less(std::string_view a, std::string_view b) {
    // Adding 1 leaves rank 0 to "/" alone. In plain byte order "-" (0x2D) precedes "/" (0x2F), and
    // "x-y" would part "x" from "x/y".
    const auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return rank(x) < rank(y); });
}

std::string quoted(std::string_view path) {
    return "'" + std::string(path) + "'";
}

} // namespace

EntryPlaces check_entry_places(std::size_t count,
                               const std::function<std::optional<std::string_view>(std::size_t)>& path_of,
                               Branch branch) {
    // Every key one after another in one text: a manifest of millions of entries stays a few bytes an entry.
    std::string keys;
    std::vector<std::uint32_t> key_ends;
    EntryPlaces places;
    for (; places.placeable < count; ++places.placeable) {
        const std::optional<std::string_view> path = path_of(places.placeable);
        if (!path)
            break;
        try {
            keys += place_key(local_components(*path, branch), branch);
        } catch (const std::runtime_error&) {
            break; // the run ends at this entry, with the reason
        }
        key_ends.push_back(static_cast<std::uint32_t>(keys.size()));
    }
    // "a.dat" and "b/c" are stored as "a.datb/c" with ends 5 and 8, so key(1) is the 3 bytes from
    // 5.
    const auto key = [&](std::uint32_t index) {
        const std::uint32_t begin = index == 0 ? 0 : key_ends[index - 1];
        return std::string_view(keys).substr(begin, key_ends[index] - begin);
    };

    std::vector<std::uint32_t> order(places.placeable);
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Being stable, the sort leaves equal keys in manifest order, so the earliest entry heads its
    // group and only later ones become repeated.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return key_less(key(a), key(b)); });

    places.repeated.assign(count, false);
    for (std::size_t i = 0; i < order.size();) {
        const std::uint32_t first = order[i];
        const std::string_view file = key(first);
        std::size_t next = i + 1;
        for (; next < order.size() && key(order[next]) == file; ++next) {
            const std::uint32_t again = order[next];
            // Components are compared, not raw paths: "a//b" repeats "a/b" rather than clashing
            // with it.
            if (local_components(*path_of(again), branch) != local_components(*path_of(first), branch))
                throw std::runtime_error("Položky " + quoted(*path_of(first)) + " a " +
                                         quoted(*path_of(again)) +
                                         " v manifestu jsou ve Windows jeden a tentýž soubor");
            places.repeated[again] = true;
        }
        // One look past the group is enough, since a key below this file would sort directly after
        // it.
        if (next < order.size() && key(order[next]).starts_with(std::string(file) + "/"))
            throw std::runtime_error("Položka " + quoted(*path_of(first)) +
                                     " je v manifestu soubor, ale položka " + quoted(*path_of(order[next])) +
                                     " potřebuje na jeho místě složku");
        i = next;
    }
    return places;
}

// An entry whose digest is not text or whose chunk list has a problem gives no path either, so it
// also ends the placeable run.
EntryPlaces check_entry_places(const Manifest& manifest, Branch branch) {
    return check_entry_places(
        manifest.size(), [&](std::size_t index) { return manifest.path(index); }, branch);
}
