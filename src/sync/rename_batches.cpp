#include "sync/rename_batches.h"

#include <utility>

namespace fs = std::filesystem;

RenameBatches::RenameBatches(const GameFolder& game_folder) : folder(game_folder) {}

RenameBatches::~RenameBatches() {
    if (thread.joinable())
        thread.join();
}

void RenameBatches::add(std::optional<std::size_t> entry, fs::path temporary, fs::path place,
                        std::uint64_t bytes) {
    waiting_places.insert(place);
    taken.renames.push_back({entry, std::move(temporary), std::move(place)});
    taken_bytes += bytes;
}

bool RenameBatches::full() const {
    return taken_bytes >= BATCH_BYTES || taken.renames.size() >= BATCH_FILES;
}

void RenameBatches::hand_over() {
    wait_for_thread();
    // What a failed batch left comes first: its files are on the disk, waiting for their renames only.
    handed.renames.insert(handed.renames.end(), std::make_move_iterator(taken.renames.begin()),
                          std::make_move_iterator(taken.renames.end()));
    taken = {};
    taken_bytes = 0;
    // Folders a retried rename went into may be all there is to flush.
    if (handed.renames.empty() && handed.folders.empty())
        return;
    thread = std::thread([this] {
        try {
            put_in_place(handed);
        } catch (...) {
            failure = std::current_exception();
            has_failed.store(true, std::memory_order_release);
        }
    });
}

void RenameBatches::finish() {
    hand_over();
    wait_for_thread();
}

void RenameBatches::wait_for_thread() {
    if (thread.joinable())
        thread.join();
    if (!failure) {
        waiting_places.clear();
        for (const Rename& rename : taken.renames)
            waiting_places.insert(rename.place);
        return;
    }
    has_failed.store(false, std::memory_order_relaxed);
    std::rethrow_exception(std::exchange(failure, nullptr));
}

void RenameBatches::retry_failed() {
    rename_one(handed);
    // Its folders are flushed with the next batch, or by finish().
}

void RenameBatches::drop_failed() {
    handed.renames.erase(handed.renames.begin());
    if (handed.flushed > 0)
        handed.flushed -= 1;
}

bool RenameBatches::waits_for(const fs::path& place) const {
    return waiting_places.contains(place);
}

bool RenameBatches::waiting() const {
    return thread.joinable() || !taken.renames.empty() || !handed.renames.empty();
}

void RenameBatches::rename_one(Batch& batch) const {
    const Rename& rename = batch.renames.front();
    folder.rename_over(rename.temporary, rename.place);
    for (fs::path above = rename.place.parent_path();; above = above.parent_path()) {
        batch.folders.insert(above);
        if (above.empty())
            break;
    }
    batch.renames.erase(batch.renames.begin());
    if (batch.flushed > 0)
        batch.flushed -= 1;
}

void RenameBatches::put_in_place(Batch& batch) const {
    std::vector<fs::path> unflushed;
    for (std::size_t i = batch.flushed; i < batch.renames.size(); ++i)
        unflushed.push_back(batch.renames[i].temporary);
    folder.flush_written(unflushed);
    batch.flushed = batch.renames.size();
    // A folder's entries are on the disk once the folder itself is flushed: every folder a file was renamed
    // into, and the folders above it, which may have got new folders. Deeper ones first.
    const auto flush_folders = [&] {
        for (auto at = batch.folders.rbegin(); at != batch.folders.rend(); ++at)
            folder.flush_folder(*at);
        batch.folders.clear();
    };
    while (!batch.renames.empty()) {
        try {
            rename_one(batch);
        } catch (const FileError& error) {
            // What was renamed before reaches the disk as far as it can; the failure is the one to report.
            try {
                flush_folders();
            } catch (const std::exception&) {
            }
            if (const std::optional<std::size_t> entry = batch.renames.front().entry)
                throw RenameFailed(*entry, error);
            throw;
        }
    }
    flush_folders();
}
