#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync/http_client.h"
#include "sync/manifest.h"
#include "sync/settings.h"

// The work of a run on the entries ahead of the one being synced. The files in place are checked on a
// thread of its own; the files that are not current are fetched into memory, in manifest order, within
// the bounds of LookAheadLimits. A path listed a second time (whose first entry changes the file) is left
// to its turn; an entry that cannot be placed ends the look-ahead, as it will end the run. It only reads
// the game folder; the entry being synced writes it.
class LookAhead {
public:
    LookAhead(const std::vector<nlohmann::json>& files, const nlohmann::json& base_url,
              const std::filesystem::path& target_dir, const LookAheadLimits& limits, HttpClient& http);
    ~LookAhead(); // stops the checking thread
    LookAhead(const LookAhead&) = delete;
    LookAhead& operator=(const LookAhead&) = delete;

    // Whether the file of entry `index` is current, as checked ahead; no value for an entry left to its
    // turn. Waits for the check, while the requests in flight move on and more are started.
    std::optional<bool> current(std::size_t index);

    // The fetch of entry `index`'s file started ahead, if any; given out once, after which nothing more is
    // done ahead for that entry.
    std::shared_ptr<HttpClient::Fetch> take_fetch(std::size_t index);

    // Starts the fetches that the bounds allow, for entry `index` (the one being synced) and those after it.
    // Requests go out in manifest order; only a file too large to fetch ahead waits for its turn, and the
    // entry being synced, when it is one, sends its own request first.
    void fetch_ahead(std::size_t index);

    // Tells that entry `index` is sending its own request now (it was not fetched ahead).
    void own_request(std::size_t index) { own_request_of = index; }

private:
    struct Planned {
        ManifestEntry entry;
        std::string url;
        std::filesystem::path local;
    };
    enum class Check : unsigned char { pending, current, not_current };

    void check_in_order(); // the checking thread

    std::vector<std::optional<Planned>> plan; // no value: left to the entry's turn
    // The first entry that cannot be placed (no path, a path that is refused): the run ends there, so
    // nothing past it is checked or fetched.
    std::size_t end_of_run;
    LookAheadLimits limits;
    HttpClient& http;

    std::mutex mutex; // guards `checks`, `worker_at` and `stopping`, shared with the checking thread
    std::condition_variable changed;
    std::vector<Check> checks;
    std::size_t worker_at = 0;
    bool stopping = false;
    std::thread checker;

    std::vector<std::shared_ptr<HttpClient::Fetch>> fetches; // started and not yet given out
    std::size_t next_fetch = 0;                              // the first entry not yet considered
    std::optional<std::size_t> own_request_of;
    std::size_t fetched_files = 0;
    std::uint64_t fetched_bytes = 0;
};
