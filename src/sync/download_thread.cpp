#include "sync/download_thread.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "net/http_client.h"
#include "platform/file.h"
#include "platform/game_folder.h"
#include "sync/run_plan.h"
#include "sync/sync_run.h"

DownloadThread::DownloadThread(std::string folder, std::shared_ptr<ProgressQueue> queue,
                               SyncSettings run_settings)
    : target_dir(std::move(folder)), progress_queue(std::move(queue)), settings(std::move(run_settings)) {}

void DownloadThread::start() const {
    std::thread([worker = *this] { worker.run(); }).detach();
}

namespace {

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
    http.limit_rate(settings.max_bytes_per_second);
    RunPlan plan = plan_run(http, settings, folder ? &*folder : nullptr);
    const Manifest& manifest = plan.taken.manifest;
    queue.put(ProgressMessage::status("Nalezeno " + std::to_string(manifest.size()) +
                                      " souborů, začínám synchronizaci..."));
    create_folder(target);
    if (!folder)
        folder.emplace(target);
    sync_to_plan(plan, *folder, http, settings, queue);
}

} // namespace

void DownloadThread::run() const {
    ProgressQueue& queue = *progress_queue;
    // The lock is let go before the run's last message, so that a run started as soon as the window has
    // seen that message finds the folder free.
    run_to_its_end(queue, [&] { sync_folder(target_dir, settings, queue); });
}
