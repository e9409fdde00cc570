/*
 * Decides whether a file can stay as it is, from its kind first and then its digest or size, so
 * only a regular file is opened.
 */
#include "sync/current_check.h"

#include "manifest/sha1.h"
#include "platform/ascii.h"
#include "platform/file_error.h"

bool is_current(const GameFolder& folder, const std::filesystem::path& place, const ManifestEntry& entry,
                const std::function<void()>& between_reads) {
    const PlaceStatus status = folder.status(place);
    if (status.kind != PlaceStatus::Kind::file)
        return false;
    // Without a digest, a listed size of 0 never passes, even for an empty file.
    if (!entry.sha1)
        return entry.size > 0 && status.size == static_cast<std::uint64_t>(entry.size);
    try {
        File file = folder.open_for_reading(place);
        return equal_ignoring_ascii_case(sha1_of(file, between_reads), *entry.sha1);
    } catch (const FileError&) {
        return false; // a file that cannot be read counts as not current and is downloaded again
    }
}
