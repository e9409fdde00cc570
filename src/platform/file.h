#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/utf8_path.h"

// The readable text of a system error about `path`: "{description} ({path})".
std::string file_error_text(int error_number, const std::filesystem::path& path);

// Creates `folder` with its missing parents; an existing folder is fine. Throws std::runtime_error with the
// system's description otherwise.
void create_folder(const std::filesystem::path& folder);

// Owner of one open file (a descriptor); move-only. Every failure throws std::runtime_error with the
// system's description and the path.
class File {
public:
    static File open_for_reading(const std::filesystem::path& path);
    // Creates the file empty, or empties an existing one.
    static File create_for_writing(const std::filesystem::path& path);
    // Creates a file that must not exist yet.
    static File create_new(const std::filesystem::path& path);

    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File(); // closes without reporting: the path of an error is the explicit close()

    bool is_open() const { return descriptor >= 0; }

    // Reads up to `buffer.size()` bytes; 0 at the end of the file.
    std::size_t read_some(std::span<char> buffer);
    void write_all(std::span<const char> data);
    // Lets whoever may read the file also execute it (no effect on Windows).
    void allow_execution();
    // Gives the file exactly the permission bits `mode`, whatever the file-creation mask (no effect on
    // Windows).
    void set_mode(unsigned mode);
    // Closes the file and reports a failure of the close itself (a delayed write error).
    void close();

private:
    File(int fd, std::filesystem::path file_path) : descriptor(fd), path(std::move(file_path)) {}

    int descriptor = -1;
    std::filesystem::path path;
};
