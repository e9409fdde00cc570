/*
 * Works out what a run would do before it downloads any game file. plan_run takes the manifest,
 * checks all its places at once and collects the addresses. plan_entry then looks at one entry
 * against the folder and settles on the first way that fits: nothing to do, chunks, or the whole
 * file less what a temporary already holds. It reads files but changes none.
 */
#include "sync/run_plan.h"

#include <exception>
#include <utility>

#include "manifest/entry_mapping.h"
#include "platform/branch.h"
#include "sync/chunks_at_hand.h"
#include "sync/current_check.h"
#include "sync/dropped_files.h"
#include "sync/whole_download.h"

namespace fs = std::filesystem;

RunPlan plan_run(HttpClient& http, const SyncSettings& settings, const GameFolder* folder) {
    TakenManifest taken = take_manifest(http, settings, folder);
    // A game's manifest may be tens of MiB: the run needs its compact form only.
    taken.text = std::string();
    return plan_run(std::move(taken));
}

RunPlan plan_run(TakenManifest taken) {
    RunPlan plan{.taken = std::move(taken), .places = {}, .addresses = std::nullopt};
    // Refers to the manifest inside the plan, since `taken` has been moved from by now.
    const Manifest& manifest = plan.taken.manifest;
    plan.places = check_entry_places(manifest, HOST_BRANCH);
    check_removed_places(manifest);
    try {
        plan.addresses.emplace(manifest.addresses());
    } catch (const std::exception&) {
        // A base_url that is no text: the first entry's turn says so.
    }
    return plan;
}

namespace {

// The bytes the chunks not at hand cost, in the requests a run plans for them; none when nothing at hand is
// worth keeping and the file comes whole.
std::optional<std::uint64_t> chunks_to_fetch(const ChunkList& list, const GameFolder& folder,
                                             const fs::path& place, const fs::path& part,
                                             const std::function<void()>& between_reads) {
    ChunksAtHand at_hand(list);
    // Planning needs to know only which chunks are at hand, so their bytes are discarded.
    const auto nothing = [](std::size_t, std::span<const char>) {};
    if (folder.own_file_status(part).kind == PlaceStatus::Kind::file) {
        File temporary = folder.open_for_reading(part);
        at_hand.take_temporary(temporary, between_reads, nothing);
    }
    // The temporary goes first. The file in place is read only when the temporary leaves chunks
    // open, which spares reading a big file for nothing.
    if (at_hand.frontier() < list.chunks.size() && folder.status(place).kind == PlaceStatus::Kind::file) {
        try {
            File in_place = folder.open_for_reading(place);
            at_hand.take_file_in_place(in_place, between_reads, nothing);
        } catch (const FileError&) {
            // What cannot be read is fetched.
        }
    }
    const std::vector<PlannedRange> planned = at_hand.plan();
    if (at_hand.nothing_worth_keeping(planned))
        return std::nullopt;
    std::uint64_t bytes = 0;
    for (const PlannedRange& range : planned)
        bytes += at_hand.length_of(range);
    return bytes;
}

} // namespace

EntryPlan plan_entry(const RunPlan& plan, const GameFolder* folder, std::size_t index,
                     const std::function<void()>& between_reads) {
    // The bound comes first because `repeated` is looked up only for indexes below `placeable`.
    if (index < plan.places.placeable && plan.places.repeated[index])
        return {EntryPlan::Way::current, 0};
    const ManifestEntry entry = plan.taken.manifest.entry(index);
    const fs::path place = relative_place(entry.path);
    if (folder && is_current(*folder, place, entry, between_reads))
        return {EntryPlan::Way::current, 0};
    const fs::path part = fs::path(place).concat(PART_SUFFIX);
    // A result of 0 bytes is still a value and selects by_chunks. Only an empty optional falls
    // through to the whole file.
    if (entry.chunks && folder)
        if (const std::optional<std::uint64_t> bytes =
                chunks_to_fetch(*entry.chunks, *folder, place, part, between_reads))
            return {EntryPlan::Way::by_chunks, *bytes};
    // A listed size of 0 costs nothing, while an unlisted one leaves the cost unknown. Returning
    // here also keeps a negative size from becoming a huge number in the cast below.
    if (entry.size <= 0)
        return {EntryPlan::Way::whole, entry.size_listed ? std::optional<std::uint64_t>(0) : std::nullopt};
    const auto size = static_cast<std::uint64_t>(entry.size);
    // For a size of 1000 and a resumable temporary of 400 bytes, 600 are left to fetch. The
    // subtraction is unsigned, so it counts on the temporary's share never exceeding the size.
    return {EntryPlan::Way::whole,
            size - (folder ? resumable_temporary(*folder, part, entry).value_or(0) : 0)};
}
