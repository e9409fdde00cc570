#include "sync/download_thread.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/file.h"
#include "platform/format.h"
#include "platform/game_folder.h"
#include "sync/disk_room.h"
#include "manifest/entry_places.h"
#include "net/http_client.h"
#include "sync/look_ahead.h"
#include "manifest/manifest.h"
#include "sync/manifest_source.h"
#include "sync/release_check.h"
#include "sync/dropped_files.h"
#include "sync/run.h"
#include "sync/sync_entry.h"

DownloadThread::DownloadThread(std::string folder, std::shared_ptr<ProgressQueue> queue,
                               SyncSettings run_settings)
    : target_dir(std::move(folder)), progress_queue(std::move(queue)), settings(std::move(run_settings)) {}

void DownloadThread::start() const {
    std::thread([worker = *this] { worker.run(); }).detach();
}

namespace {

// What a stopped run says: how much of the game it left to fetch; what it has verified stays, and so does
// what its temporary holds.
std::string stopped_text(const Run& state) {
    if (!state.total_bytes)
        return "Zastaveno. Co je stažené, zůstává; příští spuštění naváže.";
    const auto left =
        static_cast<double>(std::max<std::int64_t>(0, *state.total_bytes - state.completed_bytes - state.kept_on_stop));
    return "Zastaveno – zbývá stáhnout " + human_size(left) + " z " +
           human_size(static_cast<double>(*state.total_bytes)) +
           ". Co je stažené, zůstává; příští spuštění naváže.";
}

// Every step of a run but its end, with the game folder held. Only one run at a time may write into a
// folder. The window and qel_sync create the folder before the run, so a second run is refused here, before
// it fetches anything; a folder that does not exist yet is held once it has been created.
void sync_folder(const std::string& target_dir, const SyncSettings& settings, ProgressQueue& queue) {
    queue.put(ProgressMessage::status("Stahuji manifest..."));
    const std::filesystem::path target = path_from_utf8(target_dir);
    std::optional<GameFolder> folder;
    std::error_code ignored;
    if (std::filesystem::is_directory(target, ignored))
        folder.emplace(target);
    HttpClient http(settings.http_timeout, settings.ca_file, user_agent(settings.public_keys),
                    settings.ca_certificates);
    http.stop_on(settings.stop.get());
    const auto [manifest, manifest_url, new_sequence] = take_manifest(http, settings, folder ? &*folder : nullptr);
    const EntryPlaces places = check_entry_places(manifest, HOST_BRANCH);
    check_removed_places(manifest);
    queue.put(ProgressMessage::status("Nalezeno " + std::to_string(manifest.size()) +
                                      " souborů, začínám synchronizaci..."));
    create_folder(target);
    if (!folder)
        folder.emplace(target);
    RenameBatches renames(*folder);
    if (new_sequence)
        remember_sequence(*folder, *new_sequence, renames);
    const DiskRoom room(manifest, places, *folder);
    room.check_all();
    std::optional<Mirrors> addresses;
    try {
        addresses.emplace(manifest.addresses());
    } catch (const std::exception&) {
        // A base_url that is no text: the first entry's turn says so.
    }
    LookAhead ahead(manifest, places, *folder, settings.look_ahead, http, addresses ? &*addresses : nullptr,
                    settings.stop.get());
    Run run{.manifest = manifest,
            .folder = *folder,
            .http = http,
            .settings = settings,
            .queue = queue,
            .ahead = ahead,
            .room = room,
            .renames = renames,
            .mirrors = addresses,
            .total_bytes = manifest.total_bytes};
    try {
        for (std::size_t i = 0; i < manifest.size(); ++i) {
            run.stop_if_requested();
            ahead.fetch_ahead(i);
            sync_entry(run, i);
        }
        // A dropped file goes only once every listed file is in place and on the disk.
        run.finish_renames();
        remove_dropped_files(run);
    } catch (const Stopped&) {
        // The files a failed or stopped run has verified are put in place too, as far as they can be.
        run.finish_renames_quietly();
        throw Stopped(stopped_text(run));
    } catch (...) {
        run.finish_renames_quietly();
        throw;
    }
    if (run.total_bytes)
        queue.put(ProgressMessage::progress(run.total_bytes, run.total_bytes));
}

} // namespace

void DownloadThread::run() const {
    ProgressQueue& queue = *progress_queue;
    // The lock is let go before the run's last message, so that a run started as soon as the window has
    // seen that message finds the folder free.
    try {
        sync_folder(target_dir, settings, queue);
        queue.put(ProgressMessage::done(true));
    } catch (const std::exception& error) {
        queue.put(ProgressMessage::error(error.what()));
        queue.put(ProgressMessage::done(false));
    } catch (...) {
        queue.put(ProgressMessage::error("Neznámá chyba"));
        queue.put(ProgressMessage::done(false));
    }
}
