/*
 * Keeps the totals of one sync run, turns them into progress messages, and holds the steps its
 * entries share: renaming, addresses and the stop test. Pieces report on top of completed_bytes,
 * which grows only when an entry finishes.
 */
#include "sync/run.h"

#include <algorithm>
#include <utility>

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

void Run::put_in_place(const std::filesystem::path& part, const std::filesystem::path& place) {
    folder.rename_over(part, place);
    renamed_into.insert(place.parent_path());
}

void Run::flush_folders() {
    while (!renamed_into.empty()) {
        folder.flush_folder(*renamed_into.begin());
        // Erased only after its flush succeeded, so a folder whose flush throws stays in the set.
        renamed_into.erase(renamed_into.begin());
    }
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
