#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "manifest/entry_places.h"
#include "net/http_client.h"
#include "net/mirrors.h"
#include "platform/game_folder.h"
#include "sync/manifest_source.h"
#include "sync/settings.h"

// What a run sets out with, known before it touches a file: the manifest it took (its signature and release
// checked where the run trusts keys), where each entry lands, checked for the whole manifest, and the
// addresses its files lie under. The sync, qel_check and qel_sync --dry-run start from it.
struct RunPlan {
    TakenManifest taken;
    EntryPlaces places;
    std::optional<Mirrors>
        addresses; // none: the manifest's base_url is no text, which the first entry reports
};

// Takes the manifest (take_manifest: `folder` is the game folder whose release it must not be older than,
// none when there is none yet) and plans a run on it; the manifest's text is not kept.
RunPlan plan_run(HttpClient& http, const SyncSettings& settings, const GameFolder* folder);

// Plans a run on a manifest taken already. Throws std::runtime_error with the player's text when no run could
// go through with it: two spellings of one file, a file where a folder must be, a dropped file outside the
// game folder.
RunPlan plan_run(TakenManifest taken);

// How a run would bring the file of one entry, and what it would cost.
struct EntryPlan {
    enum class Way {
        current,  // nothing to do (also for an entry that lists a file an earlier entry writes)
        whole,    // the whole file, or the rest a temporary lacks
        by_chunks // the chunks the file in place and its temporary do not hold, in range requests
    };
    Way way = Way::whole;
    std::optional<std::uint64_t> fetched; // bytes over the network; none: the manifest lists no size
};

// Plans entry `index` of `plan` in `folder` by reading what the folder holds (the file in place and its
// temporary), as the run would at the entry's turn, writing nothing; `folder` none: a folder that does not
// exist yet, which holds nothing. `between_reads` runs before every read; what it throws (a stop) comes out
// of this call. Throws the entry's failure as its turn in a run would.
EntryPlan plan_entry(const RunPlan& plan, const GameFolder* folder, std::size_t index,
                     const std::function<void()>& between_reads);
