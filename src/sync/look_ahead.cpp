#include "sync/look_ahead.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <set>

#include "platform/ascii.h"
#include "platform/utf8_path.h"
#include "sync/entry_mapping.h"
#include "sync/sync_entry.h"

namespace {

// How long the worker waits for a check before it lets the requests in flight move on again.
constexpr double WAIT_STEP = 0.02; // seconds

// Two places in the game folder are one file when their paths are equal, without regard to case on
// Windows (for ASCII letters; a manifest that differs in the case of other letters only is refetched).
std::string place_key(const std::filesystem::path& local) {
    std::string key = path_to_utf8(local);
    if constexpr (HOST_BRANCH == Branch::windows)
        std::transform(key.begin(), key.end(), key.begin(), ascii_lower);
    return key;
}

} // namespace

LookAhead::LookAhead(const std::vector<nlohmann::json>& files, const nlohmann::json& base_url,
                     const std::filesystem::path& target_dir, const LookAheadLimits& look_ahead_limits,
                     HttpClient& client)
    : plan(files.size()), end_of_run(files.size()), limits(look_ahead_limits), http(client),
      checks(files.size(), Check::pending), fetches(files.size()) {
    if (limits.checks == 0)
        return;
    std::set<std::string> places;
    for (std::size_t i = 0; i < files.size(); ++i) {
        try {
            ManifestEntry entry = read_manifest_entry(files[i]);
            std::string url = remote_url(base_url, entry.path);
            std::filesystem::path local = local_path(target_dir, entry.path);
            // A path listed again is written by its first entry before the second one's turn.
            if (places.insert(place_key(local)).second)
                plan[i] = Planned{std::move(entry), std::move(url), std::move(local)};
        } catch (const std::exception&) {
            // The entry fails when its turn comes, with the reason, and the run ends there.
            end_of_run = i;
            break;
        }
    }
    checker = std::thread([this] { check_in_order(); });
    // While the entry being synced waits for its file, the requests ahead are kept going.
    http.between_rounds([this] { fetch_ahead(worker_at); });
}

LookAhead::~LookAhead() {
    http.between_rounds({});
    if (!checker.joinable())
        return;
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    checker.join();
}

void LookAhead::check_in_order() {
    for (std::size_t i = 0; i < end_of_run; ++i) {
        if (!plan[i])
            continue;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stopping || i < worker_at + limits.checks; });
            if (stopping)
                return;
        }
        const bool now_current = is_current(plan[i]->local, plan[i]->entry);
        {
            std::lock_guard lock(mutex);
            checks[i] = now_current ? Check::current : Check::not_current;
        }
        changed.notify_all();
    }
}

std::optional<bool> LookAhead::current(std::size_t index) {
    {
        std::lock_guard lock(mutex);
        worker_at = index;
    }
    changed.notify_all();
    if (!plan[index])
        return std::nullopt;
    for (;;) {
        {
            std::unique_lock lock(mutex);
            if (checks[index] == Check::pending && http.in_flight() == 0)
                changed.wait_for(lock, std::chrono::duration<double>(WAIT_STEP),
                                 [&] { return checks[index] != Check::pending; });
            if (checks[index] != Check::pending)
                return checks[index] == Check::current;
        }
        http.drive(WAIT_STEP); // starts fetches ahead between its rounds
    }
}

std::shared_ptr<HttpClient::Fetch> LookAhead::take_fetch(std::size_t index) {
    next_fetch = std::max(next_fetch, index + 1); // the entry is in its own hands from now on
    std::shared_ptr<HttpClient::Fetch> fetched = std::move(fetches[index]);
    if (fetched) {
        --fetched_files;
        fetched_bytes -= static_cast<std::uint64_t>(plan[index]->entry.size);
    }
    return fetched;
}

void LookAhead::fetch_ahead(std::size_t index) {
    if (limits.files == 0 || limits.checks == 0)
        return;
    next_fetch = std::max(next_fetch, index);
    while (next_fetch < end_of_run) {
        const std::optional<Planned>& planned = plan[next_fetch];
        const auto size =
            planned ? static_cast<std::uint64_t>(std::max<std::int64_t>(planned->entry.size, 0)) : 0;
        // Without a listed size a file may be of any size: it is streamed at its turn, as a large one.
        if (!planned || size == 0 || size > limits.file_bytes) {
            if (next_fetch == index && own_request_of != index)
                return;
            ++next_fetch;
            continue;
        }
        Check check;
        {
            std::lock_guard lock(mutex);
            check = checks[next_fetch];
        }
        if (check == Check::pending)
            return; // requests go out in manifest order: none passes an entry not yet checked
        if (check == Check::current) {
            ++next_fetch;
            continue;
        }
        if (fetched_files >= limits.files || fetched_bytes + size > limits.bytes)
            return;
        // Over HTTP/1.1 every request in flight takes a connection; one stays for the entry being synced.
        const std::size_t at_once = http.multiplexing() ? limits.in_flight : HttpClient::MAX_CONNECTIONS - 1;
        if (http.in_flight() >= at_once)
            return;
        fetches[next_fetch] = http.fetch(planned->url, size);
        ++fetched_files;
        fetched_bytes += size;
        ++next_fetch;
    }
}
