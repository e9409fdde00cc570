#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

// How a file is cut into chunks; written into the manifest with the chunk list.
struct ChunkParameters {
    std::uint32_t min_size;     // no chunk is shorter, but the file's last one
    std::uint32_t average_size; // a power of two
    std::uint32_t max_size;     // no chunk is longer
};
inline constexpr std::string_view CHUNKING_RULE = "gear-1"; // the name of this rule in manifests
inline constexpr ChunkParameters DEFAULT_CHUNKING{256 * 1024, 1024 * 1024, 4 * 1024 * 1024};
// For the programs and libraries of a release of the launcher itself: a change of a program's code moves
// bytes all over the file (addresses), and only small chunks keep the rest.
inline constexpr ChunkParameters PROGRAM_CHUNKING{4 * 1024, 16 * 1024, 64 * 1024};
// A manifest lists the chunks of the files at least four average chunks long.
inline constexpr std::uint64_t chunked_file_size(const ChunkParameters& parameters) {
    return std::uint64_t{4} * parameters.average_size;
}
inline constexpr std::uint64_t CHUNKED_FILE_SIZE = chunked_file_size(DEFAULT_CHUNKING);
// True for parameters the rule takes: 4 KiB <= min <= average <= max <= 64 MiB, average a power of two.
bool valid_chunking(const ChunkParameters& parameters);

// Cuts a file into chunks as its bytes come, in any pieces, by the rule "gear-1" (FastCDC with normalized
// chunking, level 2; the README gives the rule in full). A boundary depends only on the bytes just before
// it, so a change moves at most the boundaries up to the first one after it. The parameters must be valid.
class Chunker {
public:
    explicit Chunker(const ChunkParameters& parameters);
    // Takes bytes from the start of `data` into the current chunk and returns how many: all of `data` while
    // the chunk goes on, fewer when it ends inside `data`. After a call that ended a chunk (chunk_ended()
    // true), the next call starts a new one. The file's last chunk ends with the file; the caller knows where
    // that is.
    std::size_t take(std::span<const char> data);
    bool chunk_ended() const;
    // Takes all of `data`: `slice` gets each run of it that belongs to one chunk, with `ends` true when that
    // chunk ends after it.
    void feed(std::span<const char> data, const std::function<void(std::span<const char>, bool ends)>& slice);

private:
    std::uint32_t min_size;
    std::uint32_t average_size;
    std::uint32_t max_size;
    std::uint64_t mask_small; // the stricter test, before the chunk reaches the average
    std::uint64_t mask_large; // the looser one after it
    std::uint32_t length = 0; // bytes of the current chunk taken so far
    std::uint64_t hash = 0;
    bool ended = false;
};

// The lengths of the chunks of `data`, a whole file, in order (none for an empty one).
std::vector<std::uint32_t> chunk_lengths(std::span<const char> data, const ChunkParameters& parameters);
