#include "sync/dropped_files.h"

#include <exception>
#include <set>
#include <string>

#include "manifest/entry_mapping.h"
#include "manifest/sha1.h"
#include "platform/ascii.h"
#include "platform/branch.h"
#include "platform/file_error.h"

namespace {

// The places of the files the manifest lists, as one text per place (letter case aside on Windows).
std::set<std::string> listed_places(const Manifest& manifest) {
    std::set<std::string> places;
    for (std::size_t i = 0; i < manifest.size(); ++i)
        if (const std::optional<std::string_view> path = manifest.path(i))
            places.insert(place_key(local_components(*path, HOST_BRANCH), HOST_BRANCH));
    return places;
}

} // namespace

void check_removed_places(const Manifest& manifest) {
    for (const RemovedFile& removed : manifest.removed) {
        try {
            local_components(removed.path, HOST_BRANCH);
        } catch (const std::exception& error) {
            throw std::runtime_error("Soubor '" + removed.path + "', který vydání odebralo, nelze hledat ve složce hry: " +
                                     error.what());
        }
    }
}

bool remove_if_holding(const GameFolder& folder, const std::filesystem::path& place, std::string_view sha1,
                       const std::function<void()>& between_pieces) {
    if (folder.own_file_status(place).kind != PlaceStatus::Kind::file)
        return false;
    File file = folder.open_for_reading(place);
    if (!equal_ignoring_ascii_case(sha1_of(file, between_pieces), sha1))
        return false;
    folder.remove_file(place);
    return true;
}

void remove_dropped_files(Run& run) {
    if (run.manifest.removed.empty())
        return;
    const std::set<std::string> listed = listed_places(run.manifest);
    for (const RemovedFile& removed : run.manifest.removed) {
        run.stop_if_requested();
        const std::vector<std::string> components = local_components(removed.path, HOST_BRANCH);
        if (listed.contains(place_key(components, HOST_BRANCH)))
            continue;
        try {
            if (remove_if_holding(run.folder, relative_place(removed.path), removed.sha1,
                                  [&] { run.stop_if_requested(); }))
                run.queue.put(ProgressMessage::status("Odstraňuji " + removed.path + " (vydání ho už nemá)"));
        } catch (const FileError& error) {
            run.queue.put(ProgressMessage::status("Soubor " + removed.path + ", který vydání už nemá, nelze odstranit: " +
                                                  error.what()));
        }
    }
}
