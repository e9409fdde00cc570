/*
 * Plans which chunk ranges to request by building two candidates and comparing their cost in
 * bytes. One covers the missing chunks and bridges short kept gaps, the other fetches everything
 * from the start chunk on. Both need `offsets` to hold one entry more than there are chunks, so it
 * must never be empty.
 */
#include "sync/range_plan.h"

namespace {

// Requests of up to RANGE_BYTES that bring every chunk from `from` on.
std::vector<PlannedRange> everything_from(const std::vector<std::uint64_t>& offsets, std::size_t from) {
    std::vector<PlannedRange> ranges;
    const std::size_t count = offsets.size() - 1;
    for (std::size_t first = from; first < count;) {
        std::size_t last = first;
        // offsets[last + 2] is the end of the chunk about to be added. The first chunk is taken
        // untested, so one longer than RANGE_BYTES still gets a request and the loop advances.
        while (last + 1 < count && offsets[last + 2] - offsets[first] <= RANGE_BYTES)
            ++last;
        ranges.push_back({first, last});
        first = last + 1;
    }
    return ranges;
}

std::uint64_t cost_of(const std::vector<std::uint64_t>& offsets, const std::vector<PlannedRange>& ranges) {
    std::uint64_t cost = 0;
    for (const PlannedRange& range : ranges)
        cost += offsets[range.last + 1] - offsets[range.first] + REQUEST_COST;
    return cost;
}

} // namespace

std::vector<PlannedRange> plan_ranges(const std::vector<std::uint64_t>& offsets,
                                      const std::vector<bool>& kept, std::size_t from) {
    const std::size_t count = offsets.size() - 1;
    const auto fits = [&](std::size_t first, std::size_t last) {
        return offsets[last + 1] - offsets[first] <= RANGE_BYTES;
    };
    std::vector<PlannedRange> ranges;
    for (std::size_t i = from; i < count;) {
        if (kept[i]) {
            ++i;
            continue;
        }
        PlannedRange range{i, i};
        for (;;) {
            std::size_t next = range.last + 1;
            while (next < count && kept[next])
                ++next;
            // `next` is the next missing chunk; those between are kept: bridged when they cost less than a
            // request of their own.
            const bool bridged =
                next == range.last + 1 || offsets[next] - offsets[range.last + 1] < REQUEST_COST;
            // Kept chunks at the end of the file are never bridged, as no missing chunk follows
            // them.
            if (next == count || !bridged || !fits(range.first, next))
                break;
            range.last = next;
        }
        ranges.push_back(range);
        i = range.last + 1;
    }
    std::vector<PlannedRange> whole = everything_from(offsets, from);
    // A tie goes to `whole`: two missing 100 KiB chunks around a kept 16 KiB one cost 232 KiB
    // either way. With nothing missing, `ranges` is empty and costs 0, so no request is planned.
    return cost_of(offsets, ranges) < cost_of(offsets, whole) ? ranges : whole;
}
