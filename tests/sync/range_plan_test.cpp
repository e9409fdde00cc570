// Which range requests bring the chunks of a file that are not at hand: few, never a storm, never more
// than the whole file would cost.

#include <cstdint>
#include <random>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sync/range_plan.h"

namespace {

using ::testing::ElementsAreArray;

// Checks plan_ranges in two ways: a table of evenly sized files with exact expected plans, and
// random files held to general rules. Both build chunk offsets through offsets_of, mark the chunks
// at hand in a parallel vector, and pass a first chunk to plan from. Ranges name chunks by index,
// with both ends included.
constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

// Gives one more entry than there are chunks: lengths {4, 6} become {0, 4, 10}. The extra end
// offset lets offsets[last + 1] be read even for the last chunk.
std::vector<std::uint64_t> offsets_of(const std::vector<std::uint64_t>& lengths) {
    std::vector<std::uint64_t> offsets{0};
    for (const std::uint64_t length : lengths)
        offsets.push_back(offsets.back() + length);
    return offsets;
}

// `count` chunks of `length` bytes; chunk i is at hand where `kept(i)` says so.
struct Even {
    std::size_t count;
    std::uint64_t length;
    // A plain function pointer, so the lambdas given here must not capture anything.
    bool (*kept)(std::size_t);
};

// In the bridged case, chunks 1 to 1023 take 4092 KiB. Chunk 1024 would still fit in 4 MiB, but it
// is kept, so the range ends before it and the next starts at 1025.
TEST(PlanRanges, AsksForWhatIsMissingInFewRequests) {
    const auto none = [](std::size_t) { return false; };
    const auto every_other = [](std::size_t i) { return i % 2 == 0; };
    const auto all = [](std::size_t) { return true; };
    const auto all_but_7_and_40 = [](std::size_t i) { return i != 7 && i != 40; };
    const auto first_half = [](std::size_t i) { return i < 64; };
    const struct {
        const char* name;
        Even file;
        std::size_t from;
        std::vector<PlannedRange> expected;
    } cases[] = {
        {"nothing at hand: requests of 4 MiB", {128, 64 * KiB, none}, 0, {{0, 63}, {64, 127}}},
        {"everything at hand: none", {128, 64 * KiB, all}, 0, {}},
        {"two chunks missing far apart: one request each",
         {128, 64 * KiB, all_but_7_and_40},
         0,
         {{7, 7}, {40, 40}}},
        {"gaps of 64 KiB kept: a request per missing chunk",
         {16, 64 * KiB, every_other},
         0,
         {{1, 1}, {3, 3}, {5, 5}, {7, 7}, {9, 9}, {11, 11}, {13, 13}, {15, 15}}},
        // Kept gaps cheaper than a request are fetched again with the missing chunks around them.
        {"gaps of 4 KiB kept: bridged", {2048, 4 * KiB, every_other}, 0, {{1, 1023}, {1025, 2047}}},
        {"the second half missing", {128, 64 * KiB, first_half}, 0, {{64, 127}}},
        {"from the middle on", {128, 64 * KiB, none}, 100, {{100, 127}}},
        {"a chunk larger than a request: a request of its own",
         {3, 6 * MiB, none},
         0,
         {{0, 0}, {1, 1}, {2, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<bool> kept(c.file.count);
        for (std::size_t i = 0; i < c.file.count; ++i)
            kept[i] = c.file.kept(i);
        const std::vector<PlannedRange> plan =
            plan_ranges(offsets_of(std::vector<std::uint64_t>(c.file.count, c.file.length)), kept, c.from);
        EXPECT_THAT(plan, ElementsAreArray(c.expected));
    }
}

// Bytes fetched, bridged kept chunks included, plus REQUEST_COST per range; an empty plan costs 0.
std::uint64_t cost_of(const std::vector<std::uint64_t>& offsets, const std::vector<PlannedRange>& plan) {
    std::uint64_t cost = 0;
    for (const PlannedRange& range : plan)
        cost += offsets[range.last + 1] - offsets[range.first] + REQUEST_COST;
    return cost;
}

TEST(PlanRanges, BringsEveryMissingChunkAndNeverCostsMoreThanTheWholeRest) {
    // The fixed seed repeats the same rounds on every run; adding or reordering draws changes all
    // later cases.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        const std::size_t count = 1 + random() % 400;
        std::vector<std::uint64_t> lengths(count);
        std::vector<bool> kept(count);
        // From 0 to 10: at 0 no chunk is kept, at 10 all are, so both extremes get tested.
        const unsigned kept_in_ten = random() % 11;
        for (std::size_t i = 0; i < count; ++i) {
            lengths[i] = 4 * KiB + random() % (2 * MiB);
            kept[i] = random() % 10 < kept_in_ten;
        }
        const std::size_t from = random() % count;
        const std::vector<std::uint64_t> offsets = offsets_of(lengths);
        const std::vector<PlannedRange> plan = plan_ranges(offsets, kept, from);
        // A fresh vector<bool> is all false, so this plans the same rest with nothing at hand, as
        // the cost limit.
        const std::vector<PlannedRange> whole = plan_ranges(offsets, std::vector<bool>(count), from);
        std::vector<bool> brought(count);
        for (std::size_t r = 0; r < plan.size(); ++r) {
            ASSERT_LE(plan[r].first, plan[r].last);
            ASSERT_TRUE(r == 0 || plan[r].first > plan[r - 1].last) << "in file order, none twice";
            // Only a range of a single chunk may exceed RANGE_BYTES, since chunks are not split.
            ASSERT_TRUE(plan[r].first == plan[r].last ||
                        offsets[plan[r].last + 1] - offsets[plan[r].first] <= RANGE_BYTES);
            for (std::size_t i = plan[r].first; i <= plan[r].last; ++i)
                brought[i] = true;
        }
        // Chunks before `from` are outside the plan's duty and may stay missing.
        for (std::size_t i = from; i < count; ++i)
            ASSERT_TRUE(kept[i] || brought[i]) << "chunk " << i << " of round " << round;
        EXPECT_LE(cost_of(offsets, plan), cost_of(offsets, whole)) << "round " << round;
    }
}

} // namespace
