#include "manifest/removed_files.h"

#include <set>
#include <stdexcept>

#include "manifest/entry_mapping.h"
#include "manifest/sha1.h"
#include "platform/ascii.h"

namespace {

// One text for every spelling of a path that lands on the same file on Windows, where the case of letters
// does not tell files apart; on Linux two such spellings are two paths that a release keeps apart anyway.
std::string place_of(std::string_view path) {
    return place_key(local_components(path, Branch::windows), Branch::windows);
}

} // namespace

std::vector<RemovedFile> removed_after(const Manifest& previous, const std::vector<std::string>& listed) {
    std::set<std::string> listed_places;
    for (const std::string& path : listed)
        listed_places.insert(place_of(path));
    std::set<RemovedFile> removed;
    const auto add = [&](const std::string& path, const std::string& sha1) {
        if (!listed_places.contains(place_of(path)))
            removed.insert({path, ascii_lower_case(sha1)});
    };
    for (std::size_t index = 0; index < previous.size(); ++index) {
        const ManifestEntry entry = previous.entry(index);
        // Without a digest nothing could tell the file that release put there from one a player made.
        if (entry.sha1 && is_sha1_hex(*entry.sha1))
            add(entry.path, *entry.sha1);
    }
    for (const RemovedFile& file : previous.removed)
        add(file.path, file.sha1);
    return {removed.begin(), removed.end()};
}
