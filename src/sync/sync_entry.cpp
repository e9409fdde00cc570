#include "sync/sync_entry.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/ascii.h"
#include "platform/file_error.h"
#include "sync/entry_mapping.h"
#include "sync/http_client.h"
#include "sync/manifest.h"
#include "sync/sha1.h"

namespace fs = std::filesystem;

bool is_current(const GameFolder& folder, const fs::path& place, const ManifestEntry& entry) {
    const PlaceStatus status = folder.status(place);
    if (status.kind == PlaceStatus::Kind::nothing || status.kind == PlaceStatus::Kind::folder)
        return false;
    try {
        if (entry.sha1) {
            File file = folder.open_for_reading(place);
            return equal_ignoring_ascii_case(sha1_of(file), *entry.sha1);
        }
        if (entry.size > 0)
            return status.kind == PlaceStatus::Kind::file &&
                   status.size == static_cast<std::uint64_t>(entry.size);
    } catch (const std::exception&) {
        // A file that cannot be read counts as not current and is downloaded again.
    }
    return false;
}

namespace {

// A script or an ELF program: a native game client has to stay runnable once it is downloaded.
bool looks_executable(std::span<const char> first_piece) {
    const std::string_view start(first_piece.data(), std::min<std::size_t>(first_piece.size(), 4));
    return start.starts_with("#!") || start == "\x7f"
                                               "ELF";
}

// At most this much of a streamed body waits for its digest.
constexpr std::size_t DIGEST_BACKLOG = 4 * CHUNK_SIZE;

class EntrySync {
public:
    EntrySync(const Manifest& manifest, std::size_t entry_index, RunState& run_state, HttpClient& client,
              const SyncSettings& run_settings, ProgressQueue& progress_queue, LookAhead& look_ahead)
        : run(run_state), folder(*run.folder), http(client), settings(run_settings), queue(progress_queue),
          ahead(look_ahead), index(entry_index), entry(manifest.entry(index)),
          url(remote_url(manifest.base_url(), entry.path)), place(relative_place(entry.path)),
          part(fs::path(place).concat(PART_SUFFIX)) {}

    void sync() {
        folder.create_folders(place.parent_path());
        const std::optional<bool> checked_ahead = ahead.current(index);
        if (checked_ahead ? *checked_ahead : is_current(folder, place, entry)) {
            finish_entry("Přeskakuji " + entry.path + " (už aktuální)");
            return;
        }
        // No download can ever be renamed onto a folder: say so before fetching anything.
        if (folder.status(place).kind == PlaceStatus::Kind::folder)
            throw errno_error(EISDIR, folder.shown(place));
        // A fetch started ahead is no attempt of its own: it only spares the first attempt its wait.
        std::shared_ptr<HttpClient::Fetch> fetched = ahead.take_fetch(index);
        for (int attempt = 1;; ++attempt) {
            try {
                download(attempt, std::exchange(fetched, nullptr));
                finish_entry("Hotovo " + entry.path);
                return;
            } catch (const Stopped&) {
                remove_temporary();
                throw;
            } catch (const std::exception& error) {
                remove_temporary();
                // A full disk, a missing right, a folder in the way: no pause heals those.
                if (const auto* trouble = dynamic_cast<const FileError*>(&error);
                    trouble && is_lasting(trouble->problem))
                    throw std::runtime_error(error.what());
                if (attempt >= MAX_RETRIES_PER_FILE)
                    throw std::runtime_error("Soubor " + entry.path + " selhal po " +
                                             std::to_string(attempt) + " pokusech: " + error.what());
                queue.put(ProgressMessage::status(
                    "Chyba při stahování " + entry.path + ": " + error.what() + " – zkusím znovu za " +
                    std::to_string(settings.retry_delay) + "s (" + std::to_string(attempt) + "/" +
                    std::to_string(MAX_RETRIES_PER_FILE) + ")"));
                settings.sleep(settings.retry_delay);
                if (settings.stop && settings.stop->requested())
                    throw Stopped();
            }
        }
    }

private:
    void download(int attempt, const std::shared_ptr<HttpClient::Fetch>& fetched) {
        if (!run.download_start_time)
            run.download_start_time = settings.clock();
        std::int64_t file_downloaded = 0;
        queue.put(ProgressMessage::status("Stahuji " + entry.path + " (pokus " + std::to_string(attempt) +
                                          "/" + std::to_string(MAX_RETRIES_PER_FILE) + ")..."));

        std::optional<File> file;
        bool executable = false;
        // The digest is of the bytes as they are written, not read back from the disk afterwards.
        PipelinedSha1 digest(DIGEST_BACKLOG);
        // Whatever stands at the temporary's place (a stale download, a link, a pipe) goes; the new file is
        // created there afresh and never through a link.
        const auto create_temporary = [&] {
            folder.remove_file(part);
            file = folder.create_new(part);
        };
        const auto write_piece = [&](std::span<const char> piece) {
            if (file_downloaded == 0)
                executable = looks_executable(piece);
            if (entry.sha1)
                digest.update(piece);
            file->write_all(piece);
            file_downloaded += static_cast<std::int64_t>(piece.size());
            run.network_downloaded += static_cast<std::int64_t>(piece.size());
            report_piece(file_downloaded);
        };
        try {
            if (fetched && fetched_well(*fetched)) {
                write_fetched(fetched->body(), create_temporary, write_piece);
            } else {
                ahead.own_request(index);
                http.get(url, CHUNK_SIZE, create_temporary, write_piece, max_body());
            }
        } catch (const BodyTooLong&) {
            throw std::runtime_error("Server poslal víc dat, než manifest uvádí (" +
                                     std::to_string(entry.size) + " B)");
        }
        if (executable)
            file->allow_execution();
        file->close();

        if (entry.sha1) {
            const std::string actual = digest.hex_digest();
            if (!equal_ignoring_ascii_case(actual, *entry.sha1))
                throw std::runtime_error("Hash nesouhlasí (očekávaný " + *entry.sha1 + ", skutečný " +
                                         actual + ")");
        }
        folder.rename_over(part, place);
    }

    // A listed size bounds the body: an endless or oversized answer must not fill the disk. A signed
    // manifest lists every size, 0 for an empty file, so that nothing is taken without a bound.
    std::uint64_t max_body() const {
        if (entry.size > 0)
            return static_cast<std::uint64_t>(entry.size);
        if (entry.size_listed && !settings.public_keys.empty())
            return 0;
        return HttpClient::NO_LIMIT;
    }

    // Waits for a fetch started ahead; false when it failed, which leaves no trace: the attempt then sends
    // its own request, as it would have without the look-ahead.
    bool fetched_well(const HttpClient::Fetch& fetched) {
        http.wait_for(fetched);
        return fetched.succeeded();
    }

    // Writes a body fetched ahead as a streamed one would have been written, piece by piece.
    static void write_fetched(std::string_view body, const std::function<void()>& create_temporary,
                              const std::function<void(std::span<const char>)>& write_piece) {
        create_temporary();
        for (std::size_t at = 0; at < body.size(); at += CHUNK_SIZE)
            write_piece(body.substr(at, std::min(CHUNK_SIZE, body.size() - at)));
    }

    void remove_temporary() noexcept {
        try {
            folder.remove_file(part);
        } catch (const std::exception&) {
            // A temporary that cannot be removed is left; the next attempt replaces it.
        }
    }

    void report_piece(std::int64_t file_downloaded) {
        std::optional<std::int64_t> downloaded_total;
        std::optional<double> speed;
        std::optional<double> eta;
        if (run.total_bytes) {
            downloaded_total = checked_add(run.completed_bytes, file_downloaded).value_or(INT64_MAX);
            const double elapsed = settings.clock() - *run.download_start_time;
            if (elapsed > 0) {
                speed = static_cast<double>(run.network_downloaded) / elapsed;
                const double remaining = std::max(0.0, static_cast<double>(*run.total_bytes) -
                                                           static_cast<double>(*downloaded_total));
                eta = remaining / *speed;
            }
        }
        queue.put(ProgressMessage::progress(downloaded_total, run.total_bytes, speed, eta));
    }

    // The entry is current: count its listed size and say so.
    void finish_entry(std::string status) {
        if (run.total_bytes) {
            run.completed_bytes += entry.size;
            queue.put(ProgressMessage::progress(run.completed_bytes, run.total_bytes));
        }
        queue.put(ProgressMessage::status(std::move(status)));
    }

    RunState& run;
    const GameFolder& folder;
    HttpClient& http;
    const SyncSettings& settings;
    ProgressQueue& queue;
    LookAhead& ahead;
    const std::size_t index;
    const ManifestEntry entry;
    const std::string url;
    const fs::path place; // relative to the game folder
    const fs::path part;
};

} // namespace

void sync_entry(const Manifest& manifest, std::size_t index, RunState& run, HttpClient& http,
                const SyncSettings& settings, ProgressQueue& queue, LookAhead& ahead) {
    EntrySync(manifest, index, run, http, settings, queue, ahead).sync();
}
