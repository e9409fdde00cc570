#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "manifest/chunk_list.h"
#include "platform/file.h"
#include "sync/range_plan.h"

// What of a file whose entry lists its chunks is at hand without the network: the chunks a temporary holds
// from its start on, as an earlier attempt or a run that ended left them, and the chunks the file in place
// holds anywhere, found by cutting it by the list's rule. It only reads: a run builds the new file from what
// it finds (build_from_chunks), a dry run tells what the rest will cost.
class ChunksAtHand {
public:
    explicit ChunksAtHand(const ChunkList& list);

    // Called for each chunk that extends the new file from its start, in order: its index and its bytes,
    // checked against the list.
    using AtFrontier = std::function<void(std::size_t index, std::span<const char> data)>;

    // Takes the chunks `temporary` holds from its start, up to the first that is not the listed one.
    // `between_reads` runs before every read; what it throws (a stop) comes out of this call.
    void take_temporary(File& temporary, const std::function<void()>& between_reads,
                        const AtFrontier& at_frontier);
    // Cuts `in_place` by the list's rule and keeps every chunk of it that the list names after the frontier:
    // the next one at once (at_frontier), the others where they lie, for their turn.
    void take_file_in_place(File& in_place, const std::function<void()>& between_reads,
                            const AtFrontier& at_frontier);

    // The chunks before it are at hand, in order from the file's start.
    std::size_t frontier() const { return next; }
    // Where the file in place holds chunk `index`; none when it does not.
    const std::optional<std::uint64_t>& kept_at(std::size_t index) const { return kept[index]; }
    // The offset of each chunk in the new file, and its end.
    const std::vector<std::uint64_t>& offsets() const { return chunk_offsets; }
    std::uint64_t length_of(const PlannedRange& range) const {
        return chunk_offsets[range.last + 1] - chunk_offsets[range.first];
    }
    // The range requests that bring the chunks after the frontier that are not at hand (plan_ranges).
    std::vector<PlannedRange> plan() const;
    // True when nothing at hand is worth keeping: the file is best fetched whole, in one request.
    bool nothing_worth_keeping(const std::vector<PlannedRange>& planned) const;

private:
    const ChunkList& list;
    std::vector<std::uint64_t> chunk_offsets;
    std::vector<std::optional<std::uint64_t>> kept;
    std::size_t next = 0;
};
