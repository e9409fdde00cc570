#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "sync/settings.h"

// The SHA-1 digest of the whole content of the file at `path`, as 40 lower-case hexadecimal digits, read in
// pieces of `chunk_size` bytes. Throws std::runtime_error when the file cannot be opened or read.
std::string sha1_file(const std::filesystem::path& path, std::size_t chunk_size = CHUNK_SIZE);
