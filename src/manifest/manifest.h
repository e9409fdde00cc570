#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/chunk_list.h"
#include "manifest/manifest_values.h" // the rules its callers read its values by (sizes, sequence, expires)
#include "manifest/removed_list.h"

// One entry of `files`, read when its turn comes.
struct ManifestEntry {
    std::string path;
    std::int64_t size = 0;
    std::optional<std::string> sha1; // no value: the entry has no digest
    bool size_listed = false;        // the entry has a "size" (which may be 0)
    // The file's chunks, when the entry lists them by a rule this launcher knows; a list by another rule is
    // ignored, as launchers that know no chunks ignore the key.
    std::optional<ChunkList> chunks;
};

// The update manifest, validated as far as a run checks it before it looks at any file. It is read straight
// into a compact form, not kept as a tree of JSON values: a manifest of millions of entries costs some
// thirty bytes an entry besides the texts of its paths and digests, a file of `removed` four bytes besides
// them.
class Manifest {
public:
    // The number of entries of `files`.
    std::size_t size() const { return records.size(); }

    // Entry number `index`, read as its turn reads it. Throws std::runtime_error with the reason when its
    // path is missing or not text, its digest neither text nor empty, or its chunk list not one that fits
    // the file (lengths that do not add up to its size, a chunk of length 0 or beyond the maximum, more
    // chunks than the size allows, a list without the file's digest, a list not in the form written).
    ManifestEntry entry(std::size_t index) const;

    // The path of entry `index` as written, or no value when entry() would throw.
    std::optional<std::string_view> path(std::size_t index) const;

    // `base_url`, which does not count as empty; throws std::runtime_error when it is not text.
    const std::string& base_url() const;
    // Every address the files lie under: `base_url`, then the mirrors. Throws as base_url() does.
    std::vector<std::string> addresses() const;

    std::optional<std::int64_t> total_bytes; // the sum of the listed sizes; no value when it is 0 or less
    // The release's number and end of validity as listed (null when absent; an array or object in short),
    // read by sync/release_check only when the manifest must be signed.
    nlohmann::json sequence;
    nlohmann::json expires;
    // What a release of the launcher itself says of itself ("launcher": {"platform": "windows-x86_64",
    // "version": "2.7.0"}); no value when the key is absent or no object. Its values as listed (in short when
    // no text), read by the launcher's own update only; a game's release has none.
    struct LauncherKey {
        nlohmann::json platform;
        nlohmann::json version;
    };
    std::optional<LauncherKey> launcher;
    // Further http or https addresses that hold the same files under the same paths ("mirrors").
    std::vector<std::string> mirrors;
    // The files a release dropped ("removed"), in the order listed.
    RemovedList removed;

private:
    friend class ManifestReader; // fills it, event by event (manifest_reader.cpp)

    // Where an entry's texts lie in `texts`; a text of an entry that cannot be read is the excerpt of the
    // value that is not text.
    enum class Path : std::uint8_t { text, missing, not_text };
    enum class Digest : std::uint8_t { none, text, not_text };
    struct Record {
        std::uint32_t path_at = 0;
        std::uint32_t path_length = 0;
        std::uint32_t sha1_at = 0;
        std::uint32_t sha1_length = 0;
        std::int64_t size = 0;
        Path path = Path::missing;
        Digest sha1 = Digest::none;
        bool size_listed = false;
    };

    // The chunk list of one entry: its chunks in `chunks`, or why it cannot be used.
    struct EntryChunks {
        std::uint32_t entry = 0;
        std::uint32_t first = 0;
        std::uint32_t count = 0;
        ChunkParameters parameters{};
        std::string problem;
    };

    std::string_view text(std::uint32_t at, std::uint32_t length) const {
        return std::string_view(texts).substr(at, length);
    }
    const EntryChunks* chunks_of(std::size_t index) const;

    nlohmann::json base_url_value; // a text, a number, true, or an array or object in short
    std::string base_url_text;
    std::vector<Record> records;
    std::string texts;                      // every path and digest, one after another
    std::vector<EntryChunks> entry_chunks;  // of the entries that list chunks, in entry order
    std::vector<ListedChunk> listed_chunks; // the chunks of all of them, one list after another
};
