#include "sync/look_ahead.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "manifest/entry_mapping.h"
#include "manifest/sha1.h"
#include "platform/ascii.h"
#include "sync/current_check.h"

namespace {

// How long the worker waits for a check before it lets the requests in flight move on again.
constexpr double WAIT_STEP = 0.02; // seconds

// Ends a check that is no longer wanted: the run is over, or stopped.
struct CheckCancelled {};

} // namespace

LookAhead::LookAhead(const Manifest& run_manifest, const EntryPlaces& entry_places,
                     const GameFolder& game_folder, const LookAheadLimits& look_ahead_limits,
                     HttpClient& client, const Mirrors* run_addresses, const StopSignal* stop_signal)
    : manifest(run_manifest), places(entry_places), folder(game_folder), limits(look_ahead_limits),
      http(client), stop(stop_signal), checks(run_manifest.size(), Check::pending), addresses(run_addresses) {
    if (limits.checks == 0)
        return;
    try {
        if (addresses)
            remote_url(addresses->for_attempt(1), "x");
    } catch (const std::exception&) {
        addresses = nullptr; // nothing can be fetched; the first entry's turn says why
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

bool LookAhead::fetched_ahead_when_due(const ManifestEntry& entry) const {
    return entry.size > 0 && static_cast<std::uint64_t>(entry.size) <= limits.file_bytes && !entry.chunks;
}

LookAhead::Check LookAhead::check_entry(const ManifestEntry& entry,
                                        const std::function<void()>& between_reads) const {
    const std::filesystem::path place = relative_place(entry.path);
    if (is_current(folder, place, entry, between_reads))
        return Check::current;
    if (!entry.sha1 || !fetched_ahead_when_due(entry))
        return Check::not_current;
    const std::filesystem::path part = std::filesystem::path(place).concat(PART_SUFFIX);
    const PlaceStatus temporary = folder.own_file_status(part);
    if (temporary.kind != PlaceStatus::Kind::file || temporary.size != static_cast<std::uint64_t>(entry.size))
        return Check::not_current;
    File in = folder.open_for_reading(part);
    return equal_ignoring_ascii_case(sha1_of(in, between_reads), *entry.sha1) ? Check::in_temporary
                                                                              : Check::not_current;
}

void LookAhead::check_in_order() {
    for (std::size_t i = 0; i < places.placeable; ++i) {
        if (places.repeated[i])
            continue;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stopping || i < worker_at + limits.checks; });
            if (stopping)
                return;
        }
        Check check = Check::not_current;
        try {
            check = check_entry(manifest.entry(i), [this] {
                std::lock_guard lock(mutex);
                if (stopping)
                    throw CheckCancelled();
            });
        } catch (const CheckCancelled&) {
            return;
        } catch (const std::exception&) {
            // Checked again at the entry's turn, where a failure has someone to tell.
        }
        {
            std::lock_guard lock(mutex);
            checks[i] = check;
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
    if (limits.checks == 0 || left_to_its_turn(index))
        return std::nullopt;
    for (;;) {
        if (stop && stop->requested())
            throw Stopped();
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

LookAhead::Fetched LookAhead::take_fetch(std::size_t index) {
    next_fetch = std::max(next_fetch, index + 1); // the entry is in its own hands from now on
    const auto found = fetches.find(index);
    if (found == fetches.end())
        return {};
    Fetched fetched = std::move(found->second.fetched);
    fetched_bytes -= found->second.size;
    fetches.erase(found);
    return fetched;
}

void LookAhead::fetch_ahead(std::size_t index) {
    if (limits.files == 0 || limits.checks == 0 || !addresses)
        return;
    next_fetch = std::max(next_fetch, index);
    while (next_fetch < places.placeable) {
        // After a failure, until a request succeeds again: the server is away or refuses, and fetches
        // started now would only fail too.
        if (http.failing())
            return;
        std::optional<ManifestEntry> entry;
        if (!places.repeated[next_fetch])
            entry = manifest.entry(next_fetch);
        const auto size = entry ? static_cast<std::uint64_t>(std::max<std::int64_t>(entry->size, 0)) : 0;
        // Without a listed size a file may be of any size: it is streamed at its turn, as a large one. So is
        // the file of the entry being synced (its turn is now), and one that lists chunks, of which the file
        // in place may hold most.
        if (!entry || !fetched_ahead_when_due(*entry) || next_fetch == index) {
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
        if (check == Check::current || check == Check::in_temporary) {
            ++next_fetch;
            continue;
        }
        if (fetches.size() >= limits.files || fetched_bytes + size > limits.bytes)
            return;
        // Over HTTP/1.1 every request in flight takes a connection; one stays for the entry being synced.
        const std::size_t at_once = http.multiplexing() ? limits.in_flight : HttpClient::MAX_CONNECTIONS - 1;
        if (http.in_flight() >= at_once)
            return;
        // Where the entry's first attempt would go now: an address passed over is not asked again.
        const std::string& address = addresses->for_attempt(1);
        fetches[next_fetch] = {{http.fetch({remote_url(address, entry->path), size}), address}, size};
        fetched_bytes += size;
        ++next_fetch;
    }
}
