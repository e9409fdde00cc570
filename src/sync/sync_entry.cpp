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
#include "sync/chunked_download.h"
#include "manifest/entry_mapping.h"
#include "net/http_client.h"
#include "manifest/manifest.h"
#include "manifest/sha1.h"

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

// At most this much of a streamed body waits for its digest.
constexpr std::size_t DIGEST_BACKLOG = 4 * CHUNK_SIZE;

// The validator a resumed request names in If-Range: the file's strong ETag, else its date. None (a weak
// ETag alone, or nothing) means that a cut download starts again from its first byte.
std::string validator_of(const HttpAnswer& answer) {
    if (!answer.etag.empty() && !answer.etag.starts_with("W/"))
        return answer.etag;
    return answer.last_modified;
}

// The bytes of a file so far in its temporary, and their digest: kept from one attempt to the next, so that
// a download cut off goes on where it stopped.
struct Started {
    std::uint64_t bytes = 0;
    std::string validator; // of the answer that began the file
    std::unique_ptr<PipelinedSha1> digest = std::make_unique<PipelinedSha1>(DIGEST_BACKLOG);
    bool executable = false;
};

class EntrySync {
public:
    EntrySync(const Manifest& manifest, std::size_t entry_index, RunState& run_state, HttpClient& client,
              const SyncSettings& run_settings, ProgressQueue& progress_queue, LookAhead& look_ahead)
        : run(run_state), folder(*run.folder), http(client), settings(run_settings), queue(progress_queue),
          ahead(look_ahead), index(entry_index), entry(manifest.entry(index)),
          url(remote_url(manifest.base_url(), entry.path)), place(relative_place(entry.path)),
          part(fs::path(place).concat(PART_SUFFIX)), by_chunks(entry.chunks.has_value()) {}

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
                // Chunks in the temporary are checked again by the next run, which keeps the good ones.
                if (!by_chunks)
                    remove_temporary();
                throw;
            } catch (const std::exception& error) {
                after_failure(error);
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
    // What the next attempt keeps of this one's temporary. After a cut, all of it: the next attempt goes on
    // from there (the chunks, or the bytes a resumable answer sent). After wrong bytes, nothing, and the file
    // is fetched whole from its first byte.
    void after_failure(const std::exception& error) {
        const bool wrong_data =
            dynamic_cast<const WrongData*>(&error) || dynamic_cast<const FileError*>(&error);
        if (wrong_data)
            by_chunks = false;
        if (wrong_data || (!by_chunks && (!started || started->validator.empty()))) {
            started.reset();
            remove_temporary();
        }
    }

    void download(int attempt, const std::shared_ptr<HttpClient::Fetch>& fetched) {
        if (!run.download_start_time)
            run.download_start_time = settings.clock();
        queue.put(ProgressMessage::status("Stahuji " + entry.path + " (pokus " + std::to_string(attempt) +
                                          "/" + std::to_string(MAX_RETRIES_PER_FILE) + ")..."));
        if (fetched && fetched_well(*fetched)) {
            write_fetched(fetched->body());
        } else {
            ahead.own_request(index);
            if (by_chunks) {
                try {
                    download_by_chunks();
                } catch (const NoRanges&) {
                    by_chunks = false; // the server sends whole files only: this attempt fetches the whole
                    download_whole();
                }
            } else {
                download_whole();
            }
        }
        folder.rename_over(part, place);
        started.reset();
    }

    // The whole file, or the rest of it after a cut, when the server still has the same file: streamed to
    // the temporary, its digest computed as it is written.
    void download_whole() {
        const bool resuming = started && started->bytes > 0 && !started->validator.empty();
        const ByteRange rest{resuming ? started->bytes : 0, std::nullopt, resuming ? started->validator : ""};
        std::optional<File> file;
        const auto begin = [&](const HttpAnswer& answer) {
            if (resuming && answer.status == 206) {
                check_rest(answer);
                file = folder.open_for_update(part);
                file->truncate_to(started->bytes);
                return;
            }
            // The whole file: asked for, or the server's answer to a request for the rest of a file that has
            // changed since, or to one that it does not serve in parts.
            started.emplace();
            started->validator = validator_of(answer);
            folder.remove_file(part); // whatever stands there (a stale download, a link, a pipe) goes
            file = folder.create_new(part);
        };
        const auto write_piece = [&](std::span<const char> piece) {
            if (entry.size > 0 && started->bytes + piece.size() > static_cast<std::uint64_t>(entry.size))
                throw WrongData(too_long_text());
            if (started->bytes == 0)
                started->executable = looks_executable(piece);
            if (entry.sha1)
                started->digest->update(piece);
            file->write_all(piece);
            started->bytes += piece.size();
            run.network_downloaded += static_cast<std::int64_t>(piece.size());
            report_piece(static_cast<std::int64_t>(started->bytes));
        };
        try {
            http.get(url, CHUNK_SIZE, begin, write_piece, max_body(), resuming ? &rest : nullptr);
        } catch (const BodyTooLong&) {
            throw WrongData(too_long_text());
        }
        if (started->executable)
            file->allow_execution();
        file->close();
        check_digest(started->digest->hex_digest());
    }

    // A resumed answer must be the rest of the file asked for, in one part.
    void check_rest(const HttpAnswer& answer) const {
        if (answer.content_type.starts_with("multipart/"))
            throw WrongData("Server poslal odpověď z více úseků, o kterou spouštěč nežádal");
        const std::string asked = "bytes " + std::to_string(started->bytes) + "-";
        if (!answer.content_range.starts_with(asked) ||
            (entry.size > 0 && !answer.content_range.ends_with("-" + std::to_string(entry.size - 1) + "/" +
                                                               std::to_string(entry.size))))
            throw WrongData("Server poslal jiný úsek souboru, než spouštěč žádal (žádal " + asked +
                            ", dostal " +
                            (answer.content_range.empty() ? std::string("nic") : answer.content_range) + ")");
    }

    // The chunks the file's entry lists: those at hand kept, the others fetched; the whole file when none is
    // at hand.
    void download_by_chunks() {
        const ChunkedFile file{folder, place, part, entry, url};
        const std::optional<BuiltFile> built =
            build_from_chunks(file, http, [&](std::uint64_t done, std::uint64_t received) {
                run.network_downloaded += static_cast<std::int64_t>(received);
                report_piece(static_cast<std::int64_t>(done));
            });
        if (built)
            check_digest(built->sha1);
        else
            download_whole();
    }

    void check_digest(const std::string& actual) const {
        if (entry.sha1 && !equal_ignoring_ascii_case(actual, *entry.sha1))
            throw WrongData("Hash nesouhlasí (očekávaný " + *entry.sha1 + ", skutečný " + actual + ")");
    }

    std::string too_long_text() const {
        return "Server poslal víc dat, než manifest uvádí (" + std::to_string(entry.size) + " B)";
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
    void write_fetched(std::string_view body) {
        folder.remove_file(part);
        File file = folder.create_new(part);
        PipelinedSha1 digest(DIGEST_BACKLOG);
        std::int64_t done = 0;
        for (std::size_t at = 0; at < body.size(); at += CHUNK_SIZE) {
            const std::string_view piece = body.substr(at, std::min(CHUNK_SIZE, body.size() - at));
            if (entry.sha1)
                digest.update(piece);
            file.write_all(piece);
            done += static_cast<std::int64_t>(piece.size());
            run.network_downloaded += static_cast<std::int64_t>(piece.size());
            report_piece(done);
        }
        if (looks_executable(body))
            file.allow_execution();
        file.close();
        check_digest(digest.hex_digest());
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
    bool by_chunks;                 // the entry lists chunks, and they are still worth using
    std::optional<Started> started; // of the whole file's download
};

} // namespace

void sync_entry(const Manifest& manifest, std::size_t index, RunState& run, HttpClient& http,
                const SyncSettings& settings, ProgressQueue& queue, LookAhead& ahead) {
    EntrySync(manifest, index, run, http, settings, queue, ahead).sync();
}
