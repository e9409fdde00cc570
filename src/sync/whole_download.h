#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "manifest/sha1.h"
#include "sync/entry_file.h"
#include "sync/run.h"

// What a download of a whole file keeps in its temporary from one attempt to the next, so that a download
// cut off goes on where it stopped: the bytes so far, their digest, and the validator of the answer that
// began the file.
struct PartialFile {
    std::uint64_t bytes = 0;
    std::string validator;
    std::unique_ptr<PipelinedSha1> digest;
    bool executable = false;
};

// The bytes of `part`, the temporary an earlier run left beside the file of `entry`, that a download of the
// whole file may go on from: only where the entry's digest checks the join, from a file of ours that is not
// empty and not longer than the listed size. None when it may not.
std::optional<std::uint64_t> resumable_temporary(const GameFolder& folder, const std::filesystem::path& part,
                                                 const ManifestEntry& entry);

// Streams the file into its temporary, its digest computed as it is written, and returns the digest. When
// `partial` holds bytes and a validator (an earlier attempt was cut off), asks for the rest under If-Range
// and appends it; an answer with the whole file starts the file again. Throws WrongData for a body longer
// than the listed size or a part other than the one asked for; `partial` keeps what the temporary holds.
std::string download_whole(Run& run, const EntryFile& file, std::optional<PartialFile>& partial);

// Writes a body fetched ahead into the temporary as a streamed one is written, and returns its digest.
std::string write_fetched(Run& run, const EntryFile& file, std::string_view body);
