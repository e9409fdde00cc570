#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "manifest/manifest.h"
#include "platform/branch.h"

// Where the entries of a manifest land in the game folder, checked as a whole before a run looks at any
// file, so that no run can report a file current that holds another entry's bytes.
struct EntryPlaces {
    // The entries before the first one that cannot be placed (no readable path, or a path that is refused):
    // a run ends at that one, so nothing past it is looked at.
    std::size_t placeable = 0;
    // True for an entry whose place an earlier entry lists with the same path: the earlier one writes the
    // file before this one's turn, so it is checked only then.
    std::vector<bool> repeated;
};

// Checks the places of the entries 0 to `count` - 1, whose paths `path_of` gives (no value: a path that
// cannot be read), on `branch`. Throws std::runtime_error naming both entries when two different paths land
// on one file (on Windows, "a.dat" and "A.DAT", "Č.dat" and "č.dat"), or when one entry is a file where
// another needs a folder ("x" and "x/y").
EntryPlaces check_entry_places(std::size_t count,
                               const std::function<std::optional<std::string_view>(std::size_t)>& path_of,
                               Branch branch);

// The same for the entries of `manifest`.
EntryPlaces check_entry_places(const Manifest& manifest, Branch branch);
