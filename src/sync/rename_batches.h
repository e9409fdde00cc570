#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/file_error.h"
#include "platform/game_folder.h"

// A file of this size or more is a batch of its own, and the batch before it is put in place as it begins.
inline constexpr std::uint64_t BATCH_BYTES = std::uint64_t{8} * 1024 * 1024;
// At most this many verified files wait for one flush.
inline constexpr std::size_t BATCH_FILES = 2048;

// The rename of an entry's verified file that failed in its batch (a running game holds the file): a
// failed attempt of that entry. The renames after it in the batch wait until it is retried or dropped.
class RenameFailed : public std::runtime_error {
public:
    RenameFailed(std::size_t failed_entry, const FileError& failure)
        : std::runtime_error(failure.what()), entry(failed_entry), error(failure) {}

    const std::size_t entry; // the manifest entry
    const FileError error;
};

// The verified temporaries of a run on their way into place, durable at the cost of the disk rather than
// of a journal commit per file, as dpkg and git pay for many files: each temporary's writeback is started
// as it is written (File::write_out), a batch of them is flushed at once (GameFolder::flush_written), then
// renamed over their files in the order they came, then the folders they were renamed into are flushed,
// up to the game folder itself. A thread of its own puts each batch in place while the run fetches the
// next files; the next batch waits for it. Until its batch is in place a file's old version stays, and a
// killed run leaves its complete temporary for the next run to take up.
class RenameBatches {
public:
    explicit RenameBatches(const GameFolder& folder);
    ~RenameBatches(); // waits for the batch being put in place; a failure then is dropped
    RenameBatches(const RenameBatches&) = delete;
    RenameBatches& operator=(const RenameBatches&) = delete;

    // Takes the temporary `temporary`, `bytes` long, verified and written out, to be renamed over `place`
    // (both relative to the folder) with the next batch; `entry`: the manifest entry whose file it is, none
    // for a file of the launcher's own.
    void add(std::optional<std::size_t> entry, std::filesystem::path temporary, std::filesystem::path place,
             std::uint64_t bytes);
    // True when the files taken make a batch.
    bool full() const;
    // True when a batch handed over has failed; the next hand_over() or finish() throws its failure.
    bool failed() const { return has_failed.load(std::memory_order_acquire); }
    // Hands the files taken so far to the thread, once the batch before them is in place. Throws the
    // failure of that batch: RenameFailed for the rename of an entry's file (retry_failed() or
    // drop_failed() then), or the FileError of its flush, or of a file of the launcher's own, which end the
    // run. After a RenameFailed nothing is handed over; call it again.
    void hand_over();
    // Hands the files over and waits until all of them are in place and on the disk. Throws as hand_over().
    void finish();
    // Renames the file whose RenameFailed came last, now, on the calling thread. Throws its FileError.
    void retry_failed();
    // Leaves the file whose RenameFailed came last as its temporary, for the next run to take up.
    void drop_failed();
    // True when a rename over `place` is still to come.
    bool waits_for(const std::filesystem::path& place) const;
    // True when some rename is still to come.
    bool waiting() const;

private:
    struct Rename {
        std::optional<std::size_t> entry;
        std::filesystem::path temporary;
        std::filesystem::path place;
    };
    struct Batch {
        std::vector<Rename> renames;
        // This many renames at the front are on the disk already (a batch that failed).
        std::size_t flushed = 0;
        std::set<std::filesystem::path> folders; // renamed into, with the folders above them
    };

    void put_in_place(Batch& batch) const; // on the thread
    void rename_one(Batch& batch) const;   // the batch's first rename
    void wait_for_thread();

    const GameFolder& folder;
    Batch taken;  // not yet handed over
    Batch handed; // being put in place by `thread`, which alone touches it meanwhile; what failed after
    std::uint64_t taken_bytes = 0;
    std::set<std::filesystem::path> waiting_places; // of `taken` and `handed`, kept by the caller's thread
    std::thread thread;
    std::exception_ptr failure; // of `handed`, set by the thread before it ends
    std::atomic<bool> has_failed{false};
};
