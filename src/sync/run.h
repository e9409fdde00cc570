#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "manifest/manifest.h"
#include "net/http_client.h"
#include "net/mirrors.h"
#include "platform/game_folder.h"
#include "sync/disk_room.h"
#include "sync/look_ahead.h"
#include "sync/progress_queue.h"
#include "sync/rename_batches.h"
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
    RenameBatches& renames; // the verified files on their way into place
    // The addresses the run's files lie under, shared with the look-ahead; none when the manifest's base_url
    // is no text, which fails the first entry.
    std::optional<Mirrors>& mirrors;
    std::optional<std::int64_t> total_bytes;     // the listed sizes together; no value: the run has no total
    std::int64_t completed_bytes = 0;            // the listed sizes of the entries done
    std::int64_t network_downloaded = 0;         // every byte received in the run, failed attempts included
    std::optional<double> download_start_time{}; // clock reading when the run's first download began
    std::int64_t kept_on_stop = 0; // bytes the temporary of the entry a stop ended keeps for the next run

    // Reports that `file_done` bytes of the current entry's file are done, with the speed and the time left.
    // `kept_ahead`: bytes of the file not yet done that will not cross the network (chunks at hand), which
    // the time left does not wait for.
    void report_piece(std::int64_t file_done, std::int64_t kept_ahead = 0);
    // Counts an entry of `size` listed bytes as done and reports it, then says `status`.
    void finish_entry(std::int64_t size, std::string status);
    // The addresses the run's files lie under: the manifest's base_url, then its mirrors; throws the failure
    // of a base_url that is no text.
    Mirrors& addresses();
    // Puts the verified temporary of entry `index`, `bytes` long and written out, in place with its batch
    // (RenameBatches). A rename that failed in a batch is retried here, as an attempt of its entry that
    // failed: after the pause, up to MAX_RETRIES_PER_FILE attempts.
    void put_in_place(std::size_t index, const std::filesystem::path& part,
                      const std::filesystem::path& place, std::uint64_t bytes);
    // Hands the files verified so far to be put in place now (before a big file).
    void hand_over_renames();
    // Puts every verified file in place and on the disk.
    void finish_renames();
    // Puts as many of the verified files in place as can be, for a run that ends early; nothing throws.
    void finish_renames_quietly() noexcept;
    // The status of attempt `attempt` of `path`'s file; the one of its failure, before the pause; the
    // failure that ends the run after the last attempt.
    void report_attempt(const std::string& path, int attempt);
    void report_retry(const std::string& path, const std::string& failure, int attempt);
    static std::runtime_error failed_for_good(const std::string& path, const std::string& failure,
                                              int attempt);
    // Throws Stopped when the run has been asked to stop.
    void stop_if_requested() const;

private:
    template <typename Step> void retrying_renames(const Step& step);
    void retry_rename(const RenameFailed& failed);
};
