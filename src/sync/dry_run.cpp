/*
 * Works out the run's plan, then walks the manifest's entries and after them the dropped files,
 * sending a status for each change and adding it to one Counts, from which the closing summary is
 * made. A missing folder is an empty optional, and each step that needs the folder is then
 * skipped. The stop is polled before each file and handed down to the longer reads. A problem with
 * a listed entry ends the plan, while one with a dropped file is only reported.
 */
#include "sync/dry_run.h"

#include <cerrno>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include "manifest/entry_mapping.h"
#include "net/http_client.h"
#include "platform/file_error.h"
#include "platform/format.h"
#include "platform/game_folder.h"
#include "platform/utf8_path.h"
#include "sync/disk_room.h"
#include "sync/dropped_files.h"
#include "sync/run_plan.h"

namespace fs = std::filesystem;

namespace {

std::string size_text(std::uint64_t bytes) {
    return human_size(static_cast<double>(bytes));
}

// What a run would count up as it went.
struct Counts {
    std::uint64_t fetched = 0;
    bool some_size_unknown = false; // `fetched` is then the least the run brings
    std::size_t whole = 0;
    std::size_t by_chunks = 0;
    // Temporaries and files count separately, so one dropped path can add two.
    std::size_t removed = 0;
    std::size_t current = 0;
};

// What the entry's turn in a run would meet before it fetches: a file where one of its folders must be, or
// a folder where the file must be.
void check_place(const GameFolder& folder, const fs::path& place) {
    fs::path prefix;
    // Goes from the top down: for "data/maps/a.pak" it looks at "data", then "data/maps". Only
    // when all of them exist is the file's own place looked at.
    for (const fs::path& component : place.parent_path()) {
        prefix /= component;
        const PlaceStatus status = folder.status(prefix);
        if (status.kind == PlaceStatus::Kind::nothing)
            return; // the run creates it and what lies below
        if (status.kind == PlaceStatus::Kind::file)
            throw FileError(FileProblem::not_a_folder, folder.shown(prefix),
                            std::generic_category().message(ENOTDIR));
    }
    if (folder.status(place).kind == PlaceStatus::Kind::folder)
        throw errno_error(EISDIR, folder.shown(place));
}

void tell_entry(const ManifestEntry& entry, const EntryPlan& plan, Counts& counts, ProgressQueue& queue) {
    // A negative size is raised to 0 before the cast; -1 would otherwise become
    // 18446744073709551615.
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(entry.size, 0));
    // An unknown amount adds nothing to the sum and only marks it as a lower bound.
    if (!plan.fetched)
        counts.some_size_unknown = true;
    counts.fetched += plan.fetched.value_or(0);
    if (plan.way == EntryPlan::Way::by_chunks) {
        ++counts.by_chunks;
        // Dereferenced without a test, so a plan by chunks has to carry its byte count.
        queue.put(ProgressMessage::status("Opravím " + entry.path + " po blocích (" +
                                          size_text(*plan.fetched) + " z " + size_text(size) + ")"));
        return;
    }
    // The caller has already taken out the current entries, so whatever is not by chunks is
    // fetched whole. Of 100 bytes listed, 30 to fetch means the rest of a temporary, and 100 means
    // the full file.
    ++counts.whole;
    if (!plan.fetched)
        queue.put(ProgressMessage::status("Stáhnu " + entry.path + " (velikost manifest neuvádí)"));
    else if (*plan.fetched < size)
        queue.put(ProgressMessage::status("Dostáhnu " + entry.path + " (" + size_text(*plan.fetched) + " z " +
                                          size_text(size) + ")"));
    else
        queue.put(ProgressMessage::status("Stáhnu " + entry.path + " (" + size_text(*plan.fetched) + ")"));
}

void tell_dropped_file(const GameFolder& folder, const RemovedFile& removed,
                       const std::function<void()>& between, Counts& counts, ProgressQueue& queue) {
    // A FileError stays with its file. It comes before any counting, so that path then adds
    // nothing to the summary, not even for its temporary.
    try {
        const DroppedFilePlan plan = plan_dropped_file(folder, removed, between);
        if (plan.temporary_removed) {
            ++counts.removed;
            queue.put(ProgressMessage::status("Odstraním " + removed.path + std::string(PART_SUFFIX) +
                                              " (vydání už nemá " + removed.path + ")"));
        }
        if (plan.file == Removal::removed) {
            ++counts.removed;
            queue.put(ProgressMessage::status("Odstraním " + removed.path + " (vydání ho už nemá)"));
        } else if (plan.file == Removal::through_link) {
            queue.put(ProgressMessage::status("Nechám " + removed.path +
                                              " (vydání ho už nemá, ale cesta k němu vede přes odkaz)"));
        }
    } catch (const FileError& error) {
        queue.put(ProgressMessage::failure_status(
            "Soubor " + removed.path + ", který vydání už nemá, nepůjde odstranit: " + error.what()));
    }
}

std::string summary_text(const Counts& counts) {
    return "Zkušební běh: po síti by přišlo " + std::string(counts.some_size_unknown ? "nejméně " : "") +
           size_text(counts.fetched) + " – stáhnout: " + std::to_string(counts.whole) +
           ", opravit po blocích: " + std::to_string(counts.by_chunks) +
           ", odstranit: " + std::to_string(counts.removed) +
           ", beze změny: " + std::to_string(counts.current) + ". Nic nebylo zapsáno.";
}

void plan_folder(const std::string& target_dir, const SyncSettings& settings, ProgressQueue& queue) {
    // Sent before plan_run, which may wait for the network.
    queue.put(ProgressMessage::status("Stahuji manifest..."));
    const fs::path target = path_from_utf8(target_dir);
    std::optional<GameFolder> folder;
    // A folder that cannot be looked at gives false here instead of an exception, and is planned
    // like a missing one.
    std::error_code ignored;
    if (fs::is_directory(target, ignored))
        folder.emplace(target, FolderHold::reading);
    // Null stands for the missing folder in plan_run and plan_entry.
    const GameFolder* in = folder ? &*folder : nullptr;
    HttpClient http(settings.http_timeout, settings.ca_file, user_agent(settings.public_keys),
                    settings.ca_certificates);
    http.stop_on(settings.stop.get());
    http.limit_rate(settings.max_bytes_per_second);
    const RunPlan plan = plan_run(http, settings, in);
    // A reference into `plan`, which has to stay alive as long as the manifest is used.
    const Manifest& manifest = plan.taken.manifest;
    queue.put(ProgressMessage::status("Nalezeno " + std::to_string(manifest.size()) +
                                      " souborů, zkušební běh: nic se nestáhne ani nezapíše..."));
    // A run fails at its first entry when the manifest's base_url is no text.
    if (!plan.addresses && manifest.size() > 0)
        (void)manifest.addresses();
    // Comes before the entries are looked at, so a failure here ends the plan before any file is
    // announced.
    if (folder)
        DiskRoom(manifest, plan.places, *folder).check_all();

    // Also handed to the checks that read whole files, so a stop need not wait for a large one to
    // end. Stopped is not a matter for the catch in tell_dropped_file, which takes FileError
    // alone.
    const auto between = [&] {
        if (settings.stop && settings.stop->requested())
            throw Stopped();
    };
    Counts counts;
    for (std::size_t i = 0; i < manifest.size(); ++i) {
        between();
        const EntryPlan entry_plan = plan_entry(plan, in, i, between);
        // Tested before the entry is fetched from the manifest, so current files cost no copy and
        // send no status.
        if (entry_plan.way == EntryPlan::Way::current) {
            ++counts.current;
            continue;
        }
        const ManifestEntry entry = manifest.entry(i);
        // A clash found here throws out of the loop, and no summary follows.
        if (folder)
            check_place(*folder, relative_place(entry.path));
        tell_entry(entry, entry_plan, counts, queue);
    }
    // Without a folder there is nothing to delete, and the count of removals stays 0.
    if (folder)
        for_each_dropped_file(manifest, [&](const RemovedFile& removed) {
            between();
            tell_dropped_file(*folder, removed, between, counts, queue);
        });
    queue.put(ProgressMessage::summary_status(summary_text(counts)));
}

} // namespace

void dry_run(const std::string& target_dir, const SyncSettings& settings, ProgressQueue& queue) {
    // Whatever plan_folder throws, a stop included, comes out inside this call, which brings the
    // queue to its closing messages.
    run_to_its_end(queue, [&] { plan_folder(target_dir, settings, queue); });
}
