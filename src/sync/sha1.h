#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "sync/settings.h"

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

// The SHA-1 digest of the whole content of the file at `path`, as 40 lower-case hexadecimal digits, read in
// pieces of `chunk_size` bytes. Throws std::runtime_error when the file cannot be opened or read.
std::string sha1_file(const std::filesystem::path& path, std::size_t chunk_size = CHUNK_SIZE);
