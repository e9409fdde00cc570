#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "manifest/manifest.h"
#include "net/http_client.h"
#include "net/mirrors.h"
#include "platform/game_folder.h"
#include "sync/disk_room.h"
#include "sync/look_ahead.h"
#include "sync/progress_queue.h"
#include "sync/settings.h"

// One sync run: what it works with, held by the worker, and what it has counted so far, which every entry
// of the run reads and updates.
struct Run {
    const Manifest& manifest;
    const GameFolder& folder;
    HttpClient& http;
    const SyncSettings& settings;
    ProgressQueue& queue;
    LookAhead& ahead;
    const DiskRoom& room;
    std::optional<std::int64_t> total_bytes;   // the listed sizes together; no value: the run has no total
    std::int64_t completed_bytes = 0;          // the listed sizes of the entries done
    std::int64_t network_downloaded = 0;       // every byte received in the run, failed attempts included
    std::optional<double> download_start_time; // clock reading when the run's first download began
    std::set<std::filesystem::path> renamed_into; // folders whose renames are not yet on the disk
    std::int64_t kept_on_stop = 0; // bytes the temporary of the entry a stop ended keeps for the next run
    std::optional<Mirrors> mirrors; // made at the first entry's turn, where a base_url that is no text fails

    // Reports that `file_done` bytes of the current entry's file are done, with the speed and the time left.
    // `kept_ahead`: bytes of the file not yet done that will not cross the network (chunks at hand), which
    // the time left does not wait for.
    void report_piece(std::int64_t file_done, std::int64_t kept_ahead = 0);
    // Counts an entry of `size` listed bytes as done and reports it, then says `status`.
    void finish_entry(std::int64_t size, std::string status);
    // Renames a temporary that is on the disk over its file. The rename itself reaches the disk with
    // flush_folders(): one flush per folder at the end of a run, not one per file.
    void put_in_place(const std::filesystem::path& part, const std::filesystem::path& place);
    void flush_folders();
    // The addresses the run's files lie under: the manifest's base_url, then its mirrors.
    Mirrors& addresses();
    // Throws Stopped when the run has been asked to stop.
    void stop_if_requested() const;
};
