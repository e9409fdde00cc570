#include "sync/run.h"

#include <algorithm>
#include <utility>

#include "platform/file_error.h"

void Run::report_piece(std::int64_t file_done, std::int64_t kept_ahead) {
    std::optional<std::int64_t> downloaded_total;
    std::optional<double> speed;
    std::optional<double> eta;
    if (total_bytes) {
        // A sum past the 64-bit range is shown as INT64_MAX. The start time is read without a
        // test, so it must be set before the first piece, as attempt_download does.
        downloaded_total = checked_add(completed_bytes, file_done).value_or(INT64_MAX);
        const double elapsed = settings.clock() - *download_start_time;
        // Before the first byte has crossed the network (chunks at hand only) there is no speed to tell a
        // time by.
        if (elapsed > 0 && network_downloaded > 0) {
            speed = static_cast<double>(network_downloaded) / elapsed;
            // With 100 bytes in total, 40 done, 20 kept ahead and 10 bytes a second, 40 remain and
            // the time left is 4 seconds.
            const double remaining =
                std::max(0.0, static_cast<double>(*total_bytes) - static_cast<double>(*downloaded_total) -
                                  static_cast<double>(kept_ahead));
            eta = remaining / *speed;
        }
    }
    queue.put(ProgressMessage::progress(downloaded_total, total_bytes, speed, eta));
}

void Run::finish_entry(std::int64_t size, std::string status) {
    if (total_bytes) {
        completed_bytes += size;
        queue.put(ProgressMessage::progress(completed_bytes, total_bytes));
    }
    queue.put(ProgressMessage::status(std::move(status)));
}

Mirrors& Run::addresses() {
    if (!mirrors)
        mirrors.emplace(manifest.addresses());
    return *mirrors;
}

void Run::stop_if_requested() const {
    if (settings.stop && settings.stop->requested())
        throw Stopped();
}

void Run::put_in_place(std::size_t index, const std::filesystem::path& part,
                       const std::filesystem::path& place, std::uint64_t bytes) {
    renames.add(index, part, place, bytes);
    // A batch that failed meanwhile is seen to now, not at the run's end.
    if (renames.full() || renames.failed())
        hand_over_renames();
}

void Run::hand_over_renames() {
    retrying_renames([this] { renames.hand_over(); });
}

void Run::finish_renames() {
    retrying_renames([this] { renames.finish(); });
}

void Run::finish_renames_quietly() noexcept {
    for (;;) {
        try {
            renames.finish();
            return;
        } catch (const RenameFailed&) {
            renames.drop_failed(); // its temporary stays for the next run
        } catch (...) {
            return; // the failure that ends the run is the one to report
        }
    }
}

template <typename Step> void Run::retrying_renames(const Step& step) {
    for (;;) {
        try {
            step();
            return;
        } catch (const RenameFailed& failed) {
            retry_rename(failed);
        }
    }
}

void Run::retry_rename(const RenameFailed& failed) {
    const std::string path = manifest.entry(failed.entry).path;
    FileProblem problem = failed.error.problem;
    std::string error = failed.error.what();
    for (int attempt = 2;; ++attempt) {
        // A full disk, a missing right, a folder in the way: no pause heals those. The file's new version
        // stays beside it for the next run; the files after it still go into place.
        if (is_lasting(problem) || attempt > MAX_RETRIES_PER_FILE) {
            renames.drop_failed();
            if (is_lasting(problem))
                throw std::runtime_error(error);
            throw failed_for_good(path, error, attempt - 1);
        }
        report_retry(path, error, attempt - 1);
        settings.sleep(settings.retry_delay);
        stop_if_requested();
        // The file is verified and on the disk: the attempt is its rename.
        report_attempt(path, attempt);
        try {
            renames.retry_failed();
            queue.put(ProgressMessage::status("Hotovo " + path));
            return;
        } catch (const FileError& again) {
            problem = again.problem;
            error = again.what();
        }
    }
}

void Run::report_attempt(const std::string& path, int attempt) {
    queue.put(ProgressMessage::attempt_status("Stahuji " + path + " (pokus " + std::to_string(attempt) + "/" +
                                                  std::to_string(MAX_RETRIES_PER_FILE) + ")...",
                                              path));
}

void Run::report_retry(const std::string& path, const std::string& failure, int attempt) {
    queue.put(ProgressMessage::retry_status("Chyba při stahování " + path + ": " + failure +
                                            " – zkusím znovu za " + std::to_string(settings.retry_delay) +
                                            "s (" + std::to_string(attempt) + "/" +
                                            std::to_string(MAX_RETRIES_PER_FILE) + ")"));
}

std::runtime_error Run::failed_for_good(const std::string& path, const std::string& failure, int attempt) {
    return std::runtime_error("Soubor " + path + " selhal po " + std::to_string(attempt) +
                              " pokusech: " + failure);
}
