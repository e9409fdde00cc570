// The cutting rule "gear-1": a file format, so its results are pinned here.

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "manifest/chunker.h"

namespace {

using ::testing::ElementsAreArray;

constexpr std::size_t MIB = 1024 * 1024;

// `size` bytes of splitmix64 from `seed`, each value little-endian: an input any other implementation of
// the rule can make too.
std::string splitmix64_bytes(std::size_t size, std::uint64_t seed) {
    std::string bytes;
    bytes.reserve(size + 8);
    std::uint64_t state = seed;
    while (bytes.size() < size) {
        state += 0x9E3779B97F4A7C15;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
        z ^= z >> 31;
        for (int shift = 0; shift < 64; shift += 8)
            bytes += static_cast<char>((z >> shift) & 0xff);
    }
    bytes.resize(size);
    return bytes;
}

const std::string& twenty_mib() {
    static const std::string bytes = splitmix64_bytes(20 * MIB, 1);
    return bytes;
}

// Where the chunks end, as offsets into the file.
std::vector<std::uint64_t> boundaries(const std::vector<std::uint32_t>& lengths) {
    std::vector<std::uint64_t> ends;
    std::uint64_t at = 0;
    for (const std::uint32_t length : lengths)
        ends.push_back(at += length);
    return ends;
}

// Where the chunks end when the bytes come in pieces of `piece` bytes; the file's end is the last end.
std::vector<std::uint64_t> ends_in_pieces(const std::string& data, std::size_t piece,
                                          const ChunkParameters& parameters) {
    Chunker chunker(parameters);
    std::vector<std::uint64_t> ends;
    std::uint64_t at = 0;
    for (std::size_t start = 0; start < data.size(); start += piece)
        chunker.feed(std::span(data).subspan(start, std::min(piece, data.size() - start)),
                     [&](std::span<const char> bytes, bool chunk_ends) {
                         at += bytes.size();
                         if (chunk_ends)
                             ends.push_back(at);
                     });
    if (at > 0 && (ends.empty() || ends.back() != at))
        ends.push_back(at);
    return ends;
}

TEST(Chunker, CutsAFixedInputWhereItAlwaysHas) {
    // Changing any of these changes every manifest's chunk lists: that is a new rule with a new name.
    const std::vector<std::uint32_t> expected = {1857359, 1371160, 724297,  1600599, 1075771, 1205683,
                                                 1146012, 1119253, 1731530, 1084135, 858604,  1241462,
                                                 1363453, 1466157, 1681934, 1279653, 164458};
    const std::vector<std::uint32_t> lengths = chunk_lengths(twenty_mib(), DEFAULT_CHUNKING);
    EXPECT_THAT(lengths, ElementsAreArray(expected));
    EXPECT_EQ(std::accumulate(lengths.begin(), lengths.end(), std::uint64_t{0}), twenty_mib().size());
}

TEST(Chunker, KeepsEveryChunkButTheLastWithinTheLimits) {
    const struct {
        const char* name;
        ChunkParameters parameters;
        std::string data;
    } cases[] = {
        {"the default on 20 MiB", DEFAULT_CHUNKING, twenty_mib()},
        {"the smallest chunks", {4096, 4096, 16384}, splitmix64_bytes(MIB, 2)},
        {"small chunks on zeros", {4096, 8192, 16384}, std::string(100000, '\0')},
        {"the three sizes equal", {4096, 4096, 4096}, splitmix64_bytes(100000, 3)},
        {"minimum and average equal", {8192, 8192, 65536}, splitmix64_bytes(MIB, 4)},
        {"average and maximum equal", {4096, 16384, 16384}, splitmix64_bytes(MIB, 5)},
        {"the largest parameters", {64 * MIB, 64 * MIB, 64 * MIB}, splitmix64_bytes(MIB, 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(valid_chunking(c.parameters));
        const std::vector<std::uint32_t> lengths = chunk_lengths(c.data, c.parameters);
        ASSERT_FALSE(lengths.empty());
        EXPECT_EQ(std::accumulate(lengths.begin(), lengths.end(), std::uint64_t{0}), c.data.size());
        for (std::size_t i = 0; i + 1 < lengths.size(); ++i) {
            EXPECT_GE(lengths[i], c.parameters.min_size) << "chunk " << i;
            EXPECT_LE(lengths[i], c.parameters.max_size) << "chunk " << i;
        }
        EXPECT_GE(lengths.back(), 1u);
        EXPECT_LE(lengths.back(), c.parameters.max_size);
    }
    // Zeros never give the hash its zero bits: every chunk ends at the maximum.
    const std::vector<std::uint32_t> zeros = chunk_lengths(std::string(100000, '\0'), {4096, 8192, 16384});
    EXPECT_THAT(std::vector(zeros.begin(), zeros.end() - 1), ::testing::Each(16384u));
    EXPECT_EQ(zeros.back(), 100000u % 16384);
    EXPECT_THAT(chunk_lengths({}, DEFAULT_CHUNKING), ::testing::IsEmpty());
    EXPECT_THAT(chunk_lengths(std::string(10, 'x'), DEFAULT_CHUNKING), ElementsAreArray({10u}));
}

TEST(Chunker, CutsTheSameHoweverTheBytesCome) {
    const std::vector<std::uint64_t> whole = boundaries(chunk_lengths(twenty_mib(), DEFAULT_CHUNKING));
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, MIB}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(ends_in_pieces(twenty_mib(), piece, DEFAULT_CHUNKING), whole);
    }
    // Small chunks, so that pieces end on and around many boundaries.
    const ChunkParameters small{4096, 8192, 16384};
    const std::string data = splitmix64_bytes(MIB, 7);
    const std::vector<std::uint64_t> small_whole = boundaries(chunk_lengths(data, small));
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{4096}}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(ends_in_pieces(data, piece, small), small_whole);
    }
}

TEST(Chunker, TakesAllOfAPieceUnlessTheChunkEndsInIt) {
    Chunker chunker(DEFAULT_CHUNKING);
    const std::string& data = twenty_mib();
    const std::uint32_t first = chunk_lengths(data, DEFAULT_CHUNKING).front();
    EXPECT_EQ(chunker.take(std::span(data).first(1000)), 1000u);
    EXPECT_FALSE(chunker.chunk_ended());
    EXPECT_EQ(chunker.take({}), 0u);
    EXPECT_FALSE(chunker.chunk_ended());
    EXPECT_EQ(chunker.take(std::span(data).subspan(1000)), first - 1000);
    EXPECT_TRUE(chunker.chunk_ended());
}

TEST(Chunker, AnInsertionMovesNoBoundaryAfterTheFirstOnePastIt) {
    const std::string& old_file = twenty_mib();
    const std::size_t at = old_file.size() / 3;
    std::string new_file = old_file;
    new_file.insert(at, splitmix64_bytes(100, 8));
    const std::vector<std::uint64_t> old_ends = boundaries(chunk_lengths(old_file, DEFAULT_CHUNKING));
    const std::vector<std::uint64_t> new_ends = boundaries(chunk_lengths(new_file, DEFAULT_CHUNKING));

    const auto first_past = std::upper_bound(old_ends.begin(), old_ends.end(), at);
    ASSERT_NE(first_past, old_ends.end());
    ASSERT_GE(old_ends.end() - first_past, 5) << "too few boundaries after the insertion to show anything";
    const std::set<std::uint64_t> new_set(new_ends.begin(), new_ends.end());
    for (auto end = old_ends.begin(); end != old_ends.end(); ++end) {
        if (*end <= at) {
            EXPECT_TRUE(new_set.contains(*end)) << "before the insertion, at " << *end;
        } else if (end > first_past) {
            EXPECT_TRUE(new_set.contains(*end + 100)) << "after the insertion, at " << *end;
        }
    }
    // And nothing new after the first boundary past the insertion: the same chunks, 100 bytes later.
    EXPECT_EQ(std::count_if(new_ends.begin(), new_ends.end(),
                            [&](std::uint64_t end) { return end > *first_past + 100; }),
              old_ends.end() - first_past - 1);
}

TEST(Chunker, TakesOnlyParametersTheRuleCanUse) {
    const struct {
        ChunkParameters parameters;
        bool valid;
    } cases[] = {
        {DEFAULT_CHUNKING, true},
        {{4096, 4096, 4096}, true},
        {{64 * MIB, 64 * MIB, 64 * MIB}, true},
        {{4096, 8192, 64 * MIB}, true},
        {{0, 0, 0}, false},
        {{64, 64, 64}, false},                      // chunks so small that a patch becomes a request storm
        {{4095, 4096, 4096}, false},                // a minimum too small
        {{4096, 10000, 16384}, false},              // an average that is no power of two
        {{16384, 8192, 65536}, false},              // a minimum above the average
        {{4096, 16384, 8192}, false},               // an average above the maximum
        {{4096, 8192, 64 * MIB + 1}, false},        // a maximum too large
        {{128 * MIB, 128 * MIB, 128 * MIB}, false}, // all of them too large
        {{4096, 2048, 8192}, false},                // an average below the smallest chunk
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.parameters.min_size << " " << c.parameters.average_size << " "
                                          << c.parameters.max_size);
        EXPECT_EQ(valid_chunking(c.parameters), c.valid);
    }
}

} // namespace
