#pragma once

#include <filesystem>
#include <string>

#include "manifest/manifest.h"
#include "platform/file.h"

// The file of one manifest entry: the entry, the address its bytes come from in the current attempt, and
// where they go in the game folder (its place and the temporary beside it, both relative to the folder).
struct EntryFile {
    ManifestEntry entry;
    std::string url;
    bool past_caches = false; // the address is one no cache holds, and requests ask past every cache
    std::filesystem::path place;
    std::filesystem::path part;
};

// Sends a temporary that holds the whole new file towards the disk and closes it, a program made executable
// first. Its batch's flush (RenameBatches) then puts it on the disk before its rename, so that the rename
// never puts an empty or partial file in place, even if the power fails.
void finish_temporary(File& out, bool executable);
