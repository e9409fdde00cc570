/*
 * Serves the entries and addresses of a manifest already read into compact records. Paths and
 * digests are cut by offset and length from one shared text, and chunks are copied from one shared
 * list, found by a binary search on the entry number. Values that cannot be used throw only when
 * their entry or address is asked for.
 */
#include "manifest/manifest.h"

#include <algorithm>
#include <stdexcept>

#include "manifest/manifest_values.h"

ManifestEntry Manifest::entry(std::size_t index) const {
    const Record& record = records[index];
    if (record.path == Path::missing)
        throw std::runtime_error("Položka manifestu nemá klíč 'path'");
    const std::string_view path_text = text(record.path_at, record.path_length);
    if (record.path == Path::not_text)
        throw std::runtime_error("Klíč 'path' v položce manifestu není text: " + std::string(path_text));
    ManifestEntry entry;
    entry.path = std::string(path_text);
    entry.size = record.size;
    entry.size_listed = record.size_listed;
    if (record.sha1 == Digest::not_text)
        throw std::runtime_error("Klíč 'sha1' položky " + entry.path +
                                 " není text: " + std::string(text(record.sha1_at, record.sha1_length)));
    if (record.sha1 == Digest::text)
        entry.sha1 = std::string(text(record.sha1_at, record.sha1_length));
    if (const EntryChunks* listed = chunks_of(index)) {
        if (!listed->problem.empty())
            throw std::runtime_error("Seznam úseků souboru " + entry.path +
                                     " v manifestu nelze použít: " + listed->problem);
        // With `first` 5 and `count` 3, the entry gets chunks 5, 6 and 7.
        const auto first = listed_chunks.begin() + listed->first;
        entry.chunks = ChunkList{listed->parameters, std::vector<ListedChunk>(first, first + listed->count)};
    }
    return entry;
}

const Manifest::EntryChunks* Manifest::chunks_of(std::size_t index) const {
    // The search relies on ascending entry numbers. With lists for entries 2 and 7, index 5 lands
    // on 7, so the equality check below returns null.
    const auto found =
        std::lower_bound(entry_chunks.begin(), entry_chunks.end(), index,
                         [](const EntryChunks& listed, std::size_t entry) { return listed.entry < entry; });
    return found != entry_chunks.end() && found->entry == index ? &*found : nullptr;
}

std::optional<std::string_view> Manifest::path(std::size_t index) const {
    const Record& record = records[index];
    // These tests mirror the throws in entry(); a new reason to throw there needs its counterpart
    // here.
    if (record.path != Path::text || record.sha1 == Digest::not_text)
        return std::nullopt;
    if (const EntryChunks* listed = chunks_of(index); listed && !listed->problem.empty())
        return std::nullopt;
    // The view points into `texts`, so it must not outlive the manifest.
    return text(record.path_at, record.path_length);
}

const std::string& Manifest::base_url() const {
    if (!base_url_value.is_string())
        throw std::runtime_error("Klíč 'base_url' v manifestu není text: " + value_excerpt(base_url_value));
    return base_url_text;
}

std::vector<std::string> Manifest::addresses() const {
    std::vector<std::string> all{base_url()};
    all.insert(all.end(), mirrors.begin(), mirrors.end());
    return all;
}
