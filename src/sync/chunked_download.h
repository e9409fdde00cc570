#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "sync/entry_file.h"
#include "sync/run.h"

// A server that sends the whole file when asked for a part of it: the file is fetched whole instead.
class NoRanges : public std::runtime_error {
public:
    NoRanges() : std::runtime_error("Server neposílá části souborů") {}
};

// Builds the file in its temporary from the chunks its entry lists, in file order, the whole file's digest
// going along: first the chunks a temporary left by an earlier attempt or run holds at their places, then
// those the file in place holds anywhere, then the rest in range requests, adjacent chunks together and some
// requests in flight at once, each chunk checked as it arrives. Returns the whole file's SHA-1; no value
// when neither holds any chunk of the new file (nothing is written: one whole request is best). Throws
// NoRanges when the server answers a range request with the whole file, WrongData when a chunk does not
// match or an answer is not the part asked for, and the network's or the disk's failure otherwise; the
// temporary keeps every chunk checked so far.
std::optional<std::string> build_from_chunks(Run& run, const EntryFile& file);
