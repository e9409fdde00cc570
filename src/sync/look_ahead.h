#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "manifest/entry_places.h"
#include "manifest/manifest.h"
#include "net/http_client.h"
#include "net/mirrors.h"
#include "platform/game_folder.h"
#include "sync/settings.h"

// The work of a run on the entries ahead of the one being synced: the files in place checked on a thread
// of its own, the small ones that are not current fetched into memory in manifest order, within
// LookAheadLimits. It only reads the game folder. After a failed request it fetches nothing ahead until one
// succeeds again, and a fetch that failed is dropped: its entry makes its own attempt at its turn.
class LookAhead {
public:
    // Keeps references to all of them; they outlive it. `addresses`: the run's, shared with its entries, so
    // that a fetch ahead goes where the entry's first attempt would (none: the files cannot be fetched, and
    // the first entry's turn says why). `stop` (none: never) ends a wait for a check.
    LookAhead(const Manifest& manifest, const EntryPlaces& places, const GameFolder& folder,
              const LookAheadLimits& limits, HttpClient& http, const Mirrors* addresses,
              const StopSignal* stop);
    ~LookAhead(); // stops the checking thread
    LookAhead(const LookAhead&) = delete;
    LookAhead& operator=(const LookAhead&) = delete;

    // Whether the file of entry `index` is current, as checked ahead; no value for an entry left to its
    // turn. Waits for the check, while the requests in flight move on and more are started; throws Stopped
    // when the run is stopped meanwhile.
    std::optional<bool> current(std::size_t index);

    // A fetch started ahead, and the address it asked.
    struct Fetched {
        std::shared_ptr<HttpClient::Fetch> fetch; // none: the entry's file was not fetched ahead
        std::string address;
    };
    // The fetch of entry `index`'s file started ahead, if any; given out once, after which nothing more is
    // done ahead for that entry.
    Fetched take_fetch(std::size_t index);

    // Starts the fetches that the bounds allow for the entries after entry `index` (the one being synced).
    // Requests go out in manifest order: the entry being synced sends its own request first, and so does a
    // file too large to fetch ahead when its turn comes.
    void fetch_ahead(std::size_t index);

    // Tells that entry `index` is sending its own request now (it was not fetched ahead).
    void own_request(std::size_t index) { own_request_of = index; }

private:
    // `in_temporary`: not current, but the entry's complete temporary holds its file, as a killed run left
    // it before its rename; taken up at the entry's turn, never fetched.
    enum class Check : unsigned char { pending, current, not_current, in_temporary };

    bool left_to_its_turn(std::size_t index) const {
        return index >= places.placeable || places.repeated[index];
    }
    // Whether entry `entry`'s file would be fetched ahead when it is not current.
    bool fetched_ahead_when_due(const ManifestEntry& entry) const;
    Check check_entry(const ManifestEntry& entry, const std::function<void()>& between_reads) const;
    void check_in_order(); // the checking thread

    const Manifest& manifest;
    const EntryPlaces& places;
    const GameFolder& folder;
    LookAheadLimits limits;
    HttpClient& http;
    const StopSignal* stop;

    std::mutex mutex; // guards `checks`, `worker_at` and `stopping`, shared with the checking thread
    std::condition_variable changed;
    std::vector<Check> checks; // one byte an entry: a manifest may list millions
    std::size_t worker_at = 0;
    bool stopping = false;
    std::thread checker;

    struct FetchAhead {
        Fetched fetched;
        std::uint64_t size;
    };
    const Mirrors* addresses;                  // none: files cannot be fetched from them at all
    std::map<std::size_t, FetchAhead> fetches; // started and not yet given out
    std::size_t next_fetch = 0;                // the first entry not yet considered
    std::optional<std::size_t> own_request_of;
    std::uint64_t fetched_bytes = 0;
};
