/*
 * Handles the manifest's list of removed files in two passes: a check that throws on a path with
 * no acceptable place, and the deletion itself. The deletion first builds the set of places still
 * listed, then puts each removed file through the cheap tests before it hashes any contents. Both
 * passes map paths with local_components for the host's branch, so a path that passed the check is
 * not refused during the deletion.
 */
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
    // An entry without a path adds no place, so it protects nothing from deletion.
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

void remove_dropped_files(Run& run) {
    if (run.manifest.removed.empty())
        return;
    const std::set<std::string> listed = listed_places(run.manifest);
    for (const RemovedFile& removed : run.manifest.removed) {
        run.stop_if_requested();
        const std::vector<std::string> components = local_components(removed.path, HOST_BRANCH);
        // Places are compared as keys, not as raw text, so two spellings of one place count as the
        // same file.
        if (listed.contains(place_key(components, HOST_BRANCH)))
            continue;
        const std::filesystem::path place = relative_place(removed.path);
        if (run.folder.own_file_status(place).kind != PlaceStatus::Kind::file)
            continue;
        // Only a FileError is turned into a status line. Any other exception ends the pass, and
        // files deleted before it stay deleted.
        try {
            File file = run.folder.open_for_reading(place);
            if (!equal_ignoring_ascii_case(sha1_of(file, [&] { run.stop_if_requested(); }), removed.sha1))
                continue;
            run.folder.remove_file(place);
            run.queue.put(ProgressMessage::status("Odstraňuji " + removed.path + " (vydání ho už nemá)"));
        } catch (const FileError& error) {
            run.queue.put(ProgressMessage::status("Soubor " + removed.path + ", který vydání už nemá, nelze odstranit: " +
                                                  error.what()));
        }
    }
}
