#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_error.h"
#include "platform/utf8_path.h"

// Every failure below throws FileError: a Czech sentence naming the path, the system's words in brackets.

// Creates `folder` with its missing parents; an existing folder is fine.
void create_folder(const std::filesystem::path& folder);

// Removes the file, link or other non-folder at `path`; false when nothing was there. A folder standing
// there, or no right to remove, throws.
bool remove_file(const std::filesystem::path& path);

// Renames `from` to `to` in one step, replacing a file that stands at `to`. The error names `to`, the file
// the caller is after.
void rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

// Puts the names created, renamed and removed in the folder `folder` on the disk, as a rename into it needs
// before it may be announced (nothing to do on Windows, where the rename is on the disk when it returns).
void flush_folder(const std::filesystem::path& folder);

// True for the first bytes of a script ("#!") or an ELF program: a native program has to stay runnable once
// it is written.
bool looks_executable(std::span<const char> first_bytes);

// Owner of one open file (a descriptor); move-only. Every failure throws FileError (or, for something that
// is not a regular file, std::runtime_error) naming the path.
class File {
public:
    // Opens a regular file (links followed). Anything else (a named pipe, a device) is refused without
    // waiting for it, so that nobody's pipe can hold the caller up.
    static File open_for_reading(const std::filesystem::path& path);
    // Creates a file that must not exist yet; a link standing at `path` is not followed but refused.
    static File create_new(const std::filesystem::path& path);
    // Opens a regular file for reading as open_for_reading does, held: on Windows nobody may write, replace,
    // rename or delete it while it is open (it is shared for reading only); elsewhere that cannot be asked.
    static File open_held(const std::filesystem::path& path);

    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File(); // closes without reporting: the path of an error is the explicit close()

    bool is_open() const { return descriptor >= 0; }

    // Reads up to `buffer.size()` bytes; 0 at the end of the file.
    std::size_t read_some(std::span<char> buffer);
    // Reads `buffer.size()` bytes from `offset` on, without moving the file's position; fewer only at the end
    // of the file.
    std::size_t read_at(std::uint64_t offset, std::span<char> buffer);
    // Cuts the file to `length` bytes and goes on writing at its end.
    void truncate_to(std::uint64_t length);
    void write_all(std::span<const char> data);
    // Lets whoever may read the file also execute it (no effect on Windows).
    void allow_execution();
    // Gives the file exactly the permission bits `mode`, whatever the file-creation mask (no effect on
    // Windows).
    void set_mode(unsigned mode);
    // Starts putting what was written since the last call on the disk without waiting for it, so that
    // flush_to_disk() after the last piece of a big file waits for that piece only (Linux; nothing
    // elsewhere).
    void start_flush();
    // Sends everything written towards the disk, short of the flush of the disk's own cache that makes it
    // durable: GameFolder::flush_written then pays that flush once for many files. Linux: starts the
    // writeback of what start_flush() has not sent yet, without waiting. Windows: writes the file's data
    // out (NtFlushBuffersFileEx, data only), or flushes the file as flush_to_disk() does where the system
    // has no such call.
    void write_out();
    // Waits until what was written is on the disk, so that a rename after it never puts an empty or partial
    // file under the final name, even when the power fails right after.
    void flush_to_disk();
    // Closes the file and reports a failure of the close itself (a delayed write error).
    void close();

private:
    friend class GameFolder; // opens files relative to the folder it holds

    File(int fd, std::filesystem::path file_path) : descriptor(fd), path(std::move(file_path)) {}
    // `place` relative to the folder open as `folder` (a descriptor on Linux; on Windows `place` is the full
    // path and `folder` is not used); `shown` is the path the errors name.
    static File open_regular(int folder, const std::filesystem::path& place,
                             const std::filesystem::path& shown);
    static File create_exclusive(int folder, const std::filesystem::path& place,
                                 const std::filesystem::path& shown);
    static File open_regular_for_update(int folder, const std::filesystem::path& place,
                                        const std::filesystem::path& shown);
    // A regular file opened with `flags`; anything else is refused without waiting for it.
    static File open_regular_with(int folder, const std::filesystem::path& place,
                                  const std::filesystem::path& shown, int flags);

    int descriptor = -1;
    std::filesystem::path path;
    std::uint64_t flushed_up_to = 0; // what start_flush() has sent towards the disk
};
