#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Chunks `first` to `last` (both counted) of a file, asked for in one range request.
struct PlannedRange {
    std::size_t first = 0;
    std::size_t last = 0;

    bool operator==(const PlannedRange&) const = default;
};

// What one more request costs, counted in bytes: its headers both ways and its share of a round trip. A kept
// gap shorter than this between two missing chunks is fetched again rather than paid for with a request.
inline constexpr std::uint64_t REQUEST_COST = std::uint64_t{16} * 1024;
// A range request asks for at most this much (its answer is held in memory until its chunks are checked),
// but for a single chunk that is longer.
inline constexpr std::uint64_t RANGE_BYTES = std::uint64_t{4} * 1024 * 1024;

// The range requests that bring chunks `from` to the last of a file, chunk i lying from `offsets[i]` to
// `offsets[i + 1]` and `kept[i]` telling that it is at hand: missing chunks side by side in one request, kept
// gaps shorter than REQUEST_COST bridged. When those requests together cost more than fetching all the rest
// of the file, they are the requests that fetch all of it.
std::vector<PlannedRange> plan_ranges(const std::vector<std::uint64_t>& offsets,
                                      const std::vector<bool>& kept, std::size_t from);
