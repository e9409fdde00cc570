#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/game_folder.h"
#include "net/http_client.h"
#include "manifest/manifest.h"

// A download whose bytes cannot be what the manifest lists: a digest that does not match, a body longer than
// the listed size, a part of the file other than the one asked for. Its attempt starts the file again from
// its first byte, without chunks.
class WrongData : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A server that sends the whole file when asked for a part of it: the file is fetched whole instead.
class NoRanges : public std::runtime_error {
public:
    NoRanges() : std::runtime_error("Server neposílá části souborů") {}
};

// True for the first bytes of a script or an ELF program: a native game client has to stay runnable once it
// is downloaded.
bool looks_executable(std::span<const char> first_bytes);

// The file a chunked download builds, and where its bytes may come from.
struct ChunkedFile {
    const GameFolder& folder;
    const std::filesystem::path& place; // the file as it is now, whose chunks may be kept
    const std::filesystem::path& part;  // the temporary the new file is built in
    const ManifestEntry& entry;         // lists the chunks, its size and its digest
    const std::string& url;
};

// Called after each chunk of the new file is in place: the bytes of the file done, and how many of those
// bytes came over the network (the rest were kept).
using ChunkProgress = std::function<void(std::uint64_t done, std::uint64_t received)>;

// The whole file's SHA-1, and whether it is a program to be made executable.
struct BuiltFile {
    std::string sha1;
    bool executable = false;
};

// Builds the file of `file.entry` in its temporary from the chunks its entry lists, in file order, so that
// the whole file's digest goes along with the writing: first the chunks a temporary left by an earlier
// attempt or run holds at their places (read once, each checked; the temporary is cut after the last good
// one), then the chunks the file in place holds anywhere (read once, cut by the same rule; one that lies out
// of order is read again when its turn comes), then the rest from the network, adjacent chunks in one range
// request and some requests in flight at once, each chunk checked as it arrives. Throws NoRanges when the
// server answers a range request with the whole file, WrongData when a chunk does not match the list or the
// answer is not the part asked for, and the network's or the disk's failure otherwise; the temporary then
// keeps every chunk checked so far. No value when neither holds any chunk of the new file: the whole file is
// then best fetched in one request, and nothing has been written.
std::optional<BuiltFile> build_from_chunks(const ChunkedFile& file, HttpClient& http,
                                           const ChunkProgress& progress);
