#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file.h"

// Bytes read at a time when a file's digest is computed.
inline constexpr std::size_t DIGEST_PIECE = 1048576;

// True for 40 hexadecimal digits, in either case: a SHA-1 digest as a manifest writes it.
bool is_sha1_hex(std::string_view text);

// A SHA-1 digest computed over bytes as they come: OpenSSL's on Linux, the system's (CNG) on Windows.
// Every failure of the library throws std::runtime_error.
class Sha1 {
public:
    Sha1();
    ~Sha1();
    Sha1(Sha1&&) noexcept;
    Sha1& operator=(Sha1&&) noexcept;
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;

    void update(std::span<const char> data);
    // The digest of everything given so far as 40 lower-case hexadecimal digits; ends the computation.
    std::string hex_digest();

private:
    struct State;
    std::unique_ptr<State> state;
};

// A SHA-1 digest of bytes handed over piece by piece as a download arrives. The first piece is digested at
// once; from the second on, the digest runs on a thread of its own, so that it overlaps writing and
// receiving the next piece. At most `capacity` bytes wait for that thread; past that, update() waits.
class PipelinedSha1 {
public:
    explicit PipelinedSha1(std::size_t capacity);
    ~PipelinedSha1();
    PipelinedSha1(const PipelinedSha1&) = delete;
    PipelinedSha1& operator=(const PipelinedSha1&) = delete;

    void update(std::span<const char> piece);
    // The digest of every piece handed over, as 40 lower-case hexadecimal digits; ends the computation.
    std::string hex_digest();

private:
    void digest_waiting_pieces(); // the thread

    Sha1 digest;
    std::size_t capacity;
    bool first_taken = false;
    std::mutex mutex; // guards what follows, shared with the thread
    std::condition_variable changed;
    std::deque<std::vector<char>> waiting;
    std::size_t waiting_bytes = 0;
    bool finishing = false;
    std::exception_ptr failure;
    std::thread worker;
};

// The SHA-1 digest of `data`, as 40 lower-case hexadecimal digits.
std::string sha1_of_bytes(std::span<const char> data);

// The SHA-1 digest of the whole content of the file at `path`, as 40 lower-case hexadecimal digits, read in
// pieces of `chunk_size` bytes. Throws std::runtime_error when the file cannot be opened or read.
std::string sha1_file(const std::filesystem::path& path, std::size_t chunk_size = DIGEST_PIECE);

// The SHA-1 digest of the rest of the open `file`, read to its end in pieces of `chunk_size` bytes; closes
// it. Throws std::runtime_error when it cannot be read. `between_pieces` runs before every read; what it
// throws ends the reading (a stop, however big the file).
std::string sha1_of(File& file, const std::function<void()>& between_pieces = {},
                    std::size_t chunk_size = DIGEST_PIECE);
