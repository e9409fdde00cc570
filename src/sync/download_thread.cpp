#include "sync/download_thread.h"

#include <exception>
#include <thread>

#include "platform/file.h"
#include "sync/http_client.h"
#include "sync/manifest.h"
#include "sync/sync_entry.h"

DownloadThread::DownloadThread(std::string folder, std::shared_ptr<ProgressQueue> queue,
                               SyncSettings run_settings)
    : target_dir(std::move(folder)), progress_queue(std::move(queue)), settings(std::move(run_settings)) {}

void DownloadThread::start() const {
    std::thread([worker = *this] { worker.run(); }).detach();
}

void DownloadThread::run() const {
    ProgressQueue& queue = *progress_queue;
    try {
        queue.put(ProgressMessage::status("Stahuji manifest..."));
        HttpClient http(settings.http_timeout, settings.ca_file);
        Manifest manifest = parse_manifest(http.get(settings.manifest_url));
        queue.put(ProgressMessage::status("Nalezeno " + std::to_string(manifest.files.size()) +
                                          " souborů, začínám synchronizaci..."));
        RunState state;
        state.target_dir = path_from_utf8(target_dir);
        state.base_url = std::move(manifest.base_url);
        state.total_bytes = manifest.total_bytes;
        create_folder(state.target_dir);
        for (const nlohmann::json& entry : manifest.files)
            sync_entry(entry, state, http, settings, queue);
        if (state.total_bytes)
            queue.put(ProgressMessage::progress(state.total_bytes, state.total_bytes));
        queue.put(ProgressMessage::done(true));
    } catch (const std::exception& error) {
        queue.put(ProgressMessage::error(error.what()));
        queue.put(ProgressMessage::done(false));
    } catch (...) {
        queue.put(ProgressMessage::error("Neznámá chyba"));
        queue.put(ProgressMessage::done(false));
    }
}
