#include "sync/current_check.h"

#include <exception>

#include "manifest/sha1.h"
#include "platform/ascii.h"

bool is_current(const GameFolder& folder, const std::filesystem::path& place, const ManifestEntry& entry) {
    const PlaceStatus status = folder.status(place);
    if (status.kind == PlaceStatus::Kind::nothing || status.kind == PlaceStatus::Kind::folder)
        return false;
    try {
        if (entry.sha1) {
            File file = folder.open_for_reading(place);
            return equal_ignoring_ascii_case(sha1_of(file), *entry.sha1);
        }
        if (entry.size > 0)
            return status.kind == PlaceStatus::Kind::file &&
                   status.size == static_cast<std::uint64_t>(entry.size);
    } catch (const std::exception&) {
        // A file that cannot be read counts as not current and is downloaded again.
    }
    return false;
}
