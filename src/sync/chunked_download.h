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

// Builds the file in its temporary from the chunks its entry lists, keeping those a temporary left behind
// and the file in place hold, and fetching the rest in range requests, each chunk checked. Returns the whole
// file's SHA-1; no value when nothing is at hand (one whole request is then best). Throws NoRanges for a
// server that sends only whole files, WrongData for wrong bytes; the temporary keeps every checked chunk.
std::optional<std::string> build_from_chunks(Run& run, const EntryFile& file);
