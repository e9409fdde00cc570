#include "sync/download_thread.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/file.h"
#include "platform/folder_lock.h"
#include "sync/http_client.h"
#include "sync/look_ahead.h"
#include "sync/manifest.h"
#include "sync/manifest_signature.h"
#include "sync/release_check.h"
#include "sync/sync_entry.h"

DownloadThread::DownloadThread(std::string folder, std::shared_ptr<ProgressQueue> queue,
                               SyncSettings run_settings)
    : target_dir(std::move(folder)), progress_queue(std::move(queue)), settings(std::move(run_settings)) {}

void DownloadThread::start() const {
    std::thread([worker = *this] { worker.run(); }).detach();
}

namespace {

std::string fetch_manifest(HttpClient& http, const std::string& url) {
    try {
        return http.get(url, MAX_MANIFEST_SIZE);
    } catch (const BodyTooLong&) {
        throw std::runtime_error("Manifest je větší než " +
                                 std::to_string(MAX_MANIFEST_SIZE / (std::size_t{1024} * 1024)) +
                                 " MiB, takový spouštěč nepřijme");
    }
}

// The manifest, its signature checked before it is read when the run trusts only certain keys.
Manifest fetch_checked_manifest(HttpClient& http, const SyncSettings& settings) {
    const std::string body = fetch_manifest(http, settings.manifest_url);
    if (!settings.public_keys.empty())
        check_manifest_signature(http, settings.manifest_url, body, settings.public_keys);
    return parse_manifest(body);
}

// Every step of a run but its end, under the folder's lock. Only one run at a time may write into a
// folder. The window and qel_sync create the folder before the run, so a second run is refused here,
// before it fetches anything; a folder that does not exist yet is locked once it has been created.
void sync_folder(const std::string& target_dir, const SyncSettings& settings, ProgressQueue& queue) {
    queue.put(ProgressMessage::status("Stahuji manifest..."));
    const std::filesystem::path folder = path_from_utf8(target_dir);
    std::optional<FolderLock> lock;
    std::error_code ignored;
    if (std::filesystem::is_directory(folder, ignored))
        lock.emplace(folder);
    HttpClient http(settings.http_timeout, settings.ca_file);
    Manifest manifest = fetch_checked_manifest(http, settings);
    std::optional<std::uint64_t> new_sequence;
    if (!settings.public_keys.empty())
        new_sequence = check_release(manifest, folder, settings.calendar_clock());
    queue.put(ProgressMessage::status("Nalezeno " + std::to_string(manifest.files.size()) +
                                      " souborů, začínám synchronizaci..."));
    RunState state;
    state.target_dir = folder;
    state.base_url = std::move(manifest.base_url);
    state.total_bytes = manifest.total_bytes;
    create_folder(state.target_dir);
    if (!lock)
        lock.emplace(folder);
    if (new_sequence)
        remember_sequence(folder, *new_sequence);
    LookAhead ahead(manifest.files, state.base_url, state.target_dir, settings.look_ahead, http);
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        ahead.fetch_ahead(i);
        sync_entry(manifest.files[i], state, http, settings, queue, ahead, i);
    }
    if (state.total_bytes)
        queue.put(ProgressMessage::progress(state.total_bytes, state.total_bytes));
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
