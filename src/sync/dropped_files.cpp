/*
 * Each dropped path is reduced to a place key, and those that a listed file also claims are
 * skipped. The rest go through GameFolder::remove_file_if, whose callback looks at the open file
 * and answers whether it may go. Planning and removal share that call, so both come to their
 * answer by the same checks. Paths that local_components refuses make it throw in the later steps
 * too, so check_removed_places has to pass before them.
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
    // An entry without a path takes no place and is skipped. Empty components are dropped before
    // the key is made, so "data//a.pak" and "data/a.pak" count as one place.
    for (std::size_t i = 0; i < manifest.size(); ++i)
        if (const std::optional<std::string_view> path = manifest.path(i))
            places.insert(place_key(local_components(*path, HOST_BRANCH), HOST_BRANCH));
    return places;
}

// Taken by value because concat changes its object. The suffix joins the file name itself and adds
// no new component, so the result stays in the same folder.
std::filesystem::path beside(std::filesystem::path place, std::string_view suffix) {
    return place.concat(suffix);
}

} // namespace

void check_removed_places(const Manifest& manifest) {
    for (const RemovedFile& removed : manifest.removed) {
        try {
            // Called only for its exception; the components are not needed here.
            local_components(removed.path, HOST_BRANCH);
        } catch (const std::exception& error) {
            throw std::runtime_error("Soubor '" + removed.path +
                                     "', který vydání odebralo, nelze hledat ve složce hry: " + error.what());
        }
    }
}

Removal remove_if_holding(const GameFolder& folder, const std::filesystem::path& place, std::string_view sha1,
                          const std::function<void()>& between_pieces) {
    // The digest is read from the file handed to the callback, not from one opened again by name.
    // Letter case is ignored, so a digest listed as "AB12..." matches "ab12...".
    return folder.remove_file_if(place, beside(place, PART_SUFFIX), [&](File& file) {
        return equal_ignoring_ascii_case(sha1_of(file, between_pieces), sha1);
    });
}

void for_each_dropped_file(const Manifest& manifest, const std::function<void(const RemovedFile&)>& each) {
    // Spares building the set of all listed places when there is nothing to compare with it.
    if (manifest.removed.empty())
        return;
    const std::set<std::string> listed = listed_places(manifest);
    for (const RemovedFile& removed : manifest.removed)
        if (!listed.contains(place_key(local_components(removed.path, HOST_BRANCH), HOST_BRANCH)))
            each(removed);
}

DroppedFilePlan plan_dropped_file(const GameFolder& folder, const RemovedFile& removed,
                                  const std::function<void()>& between_pieces) {
    // The very checks of a removal, told "no" at their last step, which is where a removal would begin.
    const auto would_remove = [&](const std::filesystem::path& place,
                                  const std::function<bool(File&)>& is_the_one) {
        bool chosen = false;
        const Removal removal = folder.remove_file_if(place, beside(place, PART_SUFFIX), [&](File& file) {
            chosen = is_the_one(file);
            return false;
        });
        // An accepted file comes back as `kept`, since the callback answered false, and is turned
        // into `removed`. `kept` with `chosen` false means other bytes, and every other result
        // passes through unchanged.
        return removal == Removal::kept && chosen ? Removal::removed : removal;
    };
    const std::filesystem::path place = relative_place(removed.path);
    DroppedFilePlan plan;
    const Removal temporary = would_remove(beside(place, PART_SUFFIX), [](File&) { return true; });
    plan.temporary_removed = temporary == Removal::removed;
    // The temporary lies in the same folder as the file, so a link on the way to one is on the way
    // to both. The file's digest is then not read.
    if (temporary == Removal::through_link) {
        plan.file = Removal::through_link;
        return plan;
    }
    plan.file = would_remove(place, [&](File& file) {
        return equal_ignoring_ascii_case(sha1_of(file, between_pieces), removed.sha1);
    });
    return plan;
}

void remove_dropped_files(Run& run) {
    for_each_dropped_file(run.manifest, [&](const RemovedFile& removed) {
        run.stop_if_requested();
        const std::filesystem::path place = relative_place(removed.path);
        const std::filesystem::path part = beside(place, PART_SUFFIX);
        try {
            // What a stopped download of the file left: no run takes it up any more. First, since the file
            // goes aside under its name.
            Removal removal =
                run.folder.remove_file_if(part, beside(part, PART_SUFFIX), [](File&) { return true; });
            if (removal == Removal::removed)
                run.queue.put(ProgressMessage::status("Odstraňuji " + removed.path +
                                                      std::string(PART_SUFFIX) + " (vydání už nemá " +
                                                      removed.path + ")"));
            // After a link `removal` keeps its value, so the file is not tried and the message
            // below is given once for both.
            if (removal != Removal::through_link)
                removal =
                    remove_if_holding(run.folder, place, removed.sha1, [&] { run.stop_if_requested(); });
            // `kept` and `not_own_file` match neither branch and are passed over in silence.
            if (removal == Removal::removed)
                run.queue.put(ProgressMessage::status("Odstraňuji " + removed.path + " (vydání ho už nemá)"));
            else if (removal == Removal::through_link)
                run.queue.put(ProgressMessage::status(
                    "Nechávám " + removed.path + " (vydání ho už nemá, ale cesta k němu vede přes odkaz)"));
        } catch (const FileError& error) {
            // One try covers both removals: a temporary that cannot be deleted leaves its file
            // untried as well, and the loop goes on with the next path.
            run.queue.put(ProgressMessage::failure_status(
                "Soubor " + removed.path + ", který vydání už nemá, nelze odstranit: " + error.what()));
        }
    });
}
