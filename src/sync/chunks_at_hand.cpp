/*
 * Works out which chunks of a listed file can be had locally and plans requests for the rest. Both
 * takers share `next`, the first chunk not yet handed over, and move it on only once at_frontier
 * has returned. The temporary has to be taken first, since the pass over the file in place looks
 * only for chunks from `next` on.
 */
#include "sync/chunks_at_hand.h"

#include <string_view>
#include <unordered_map>

#include "manifest/chunker.h"
#include "manifest/sha1.h"

namespace {

// The file in place is read in pieces of this size.
constexpr std::size_t READ_PIECE = std::size_t{1024} * 1024;

// Reads exactly `buffer.size()` bytes at the file's position; fewer at its end.
std::size_t read_fully(File& file, std::span<char> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::size_t count = file.read_some(buffer.subspan(done));
        if (count == 0)
            break;
        done += count;
    }
    return done;
}

} // namespace

ChunksAtHand::ChunksAtHand(const ChunkList& chunk_list)
    : list(chunk_list), chunk_offsets(chunk_list.chunks.size() + 1, 0), kept(chunk_list.chunks.size()) {
    // Running sums: lengths 3, 5 and 2 give offsets 0, 3, 8 and 10.
    for (std::size_t i = 0; i < list.chunks.size(); ++i)
        chunk_offsets[i + 1] = chunk_offsets[i] + list.chunks[i].length;
}

void ChunksAtHand::take_temporary(File& temporary, const std::function<void()>& between_reads,
                                  const AtFrontier& at_frontier) {
    std::vector<char> buffer(list.parameters.max_size);
    while (next < list.chunks.size()) {
        between_reads();
        const ListedChunk& chunk = list.chunks[next];
        const std::span<char> data(buffer.data(), chunk.length);
        // A short or differing chunk leaves the file's position past the frontier, so a caller
        // that writes on must go back first.
        if (read_fully(temporary, data) != chunk.length || sha1_of_bytes(data) != chunk.digest())
            break;
        at_frontier(next, data);
        ++next;
    }
}

void ChunksAtHand::take_file_in_place(File& in_place, const std::function<void()>& between_reads,
                                      const AtFrontier& at_frontier) {
    std::unordered_map<std::string_view, std::vector<std::size_t>> wanted;
    for (std::size_t i = next; i < list.chunks.size(); ++i)
        wanted[list.chunks[i].digest()].push_back(i);
    Chunker chunker(list.parameters);
    std::vector<char> chunk;
    chunk.reserve(list.parameters.max_size);
    std::vector<char> piece(READ_PIECE);
    std::uint64_t chunk_at = 0;
    const auto take_chunk = [&] {
        const auto found = wanted.find(sha1_of_bytes(chunk));
        if (found != wanted.end()) {
            for (const std::size_t index : found->second) {
                // With A, B, A listed and `next` 0, one A in the file in place is handed over as
                // chunk 0, and its offset is kept for chunk 2. The first offset found stays.
                if (index == next && list.chunks[index].length == chunk.size()) {
                    at_frontier(index, chunk);
                    ++next;
                } else if (index > next && !kept[index]) {
                    kept[index] = chunk_at;
                }
            }
        }
        chunk_at += chunk.size();
        chunk.clear();
    };
    for (;;) {
        between_reads();
        const std::size_t count = in_place.read_some(piece);
        if (count == 0)
            break;
        // A chunk may span several pieces, so its bytes gather until the chunker reports an end.
        chunker.feed({piece.data(), count}, [&](std::span<const char> bytes, bool ends) {
            chunk.insert(chunk.end(), bytes.begin(), bytes.end());
            if (ends)
                take_chunk();
        });
    }
    // The end of the file closes the last chunk, which the chunker may not have reported as ended.
    if (!chunk.empty())
        take_chunk();
}

std::vector<PlannedRange> ChunksAtHand::plan() const {
    std::vector<bool> at_hand(list.chunks.size());
    for (std::size_t i = next; i < list.chunks.size(); ++i)
        at_hand[i] = kept[i].has_value();
    return plan_ranges(chunk_offsets, at_hand, next);
}

bool ChunksAtHand::nothing_worth_keeping(const std::vector<PlannedRange>& planned) const {
    std::uint64_t fetched = 0;
    for (const PlannedRange& range : planned)
        fetched += length_of(range);
    // Kept chunks that a planned range covers count as fetched, so this can hold although `kept`
    // has entries.
    return next == 0 && fetched == chunk_offsets.back();
}
