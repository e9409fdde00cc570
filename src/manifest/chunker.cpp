#include "manifest/chunker.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

namespace {

// A real chunk rule keeps chunks of a few KiB at least: smaller ones would turn a patch into a storm of
// requests, each costing more than the bytes it brings.
constexpr std::uint32_t SMALLEST_CHUNK = 4096;
constexpr std::uint32_t LARGEST_CHUNK = 64 * 1024 * 1024;
constexpr std::uint64_t GEAR_SEED = 0x51554C4C4D4F4F52; // "QULLMOOR"

// splitmix64's outputs in order of generation: the rule's table, fixed once and for all.
constexpr std::array<std::uint64_t, 256> make_gear() {
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = GEAR_SEED;
    for (std::uint64_t& value : table) {
        state += 0x9E3779B97F4A7C15;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
        value = z ^ (z >> 31);
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> GEAR = make_gear();

// The top `bits` bits of a 64-bit word set: after the shifts, the low bits depend on the last few bytes only.
constexpr std::uint64_t top_bits(unsigned bits) {
    return ~std::uint64_t{0} << (64 - bits);
}

// Hashes bytes[0, count) onto `hash` up to the first byte after which (hash & mask) == 0. Returns how many
// bytes it hashed; `found` tells whether the last of them ends the chunk.
std::size_t scan(const unsigned char* bytes, std::size_t count, std::uint64_t& hash, std::uint64_t mask,
                 bool& found) {
    std::uint64_t h = hash;
    std::size_t i = 0;
    // Two bytes a step: the hash after the second comes from the one before the first, so that the chain of
    // shifts and additions that each byte waits for is half as long.
    for (; i + 2 <= count; i += 2) {
        const std::uint64_t first = GEAR[bytes[i]];
        const std::uint64_t pair = (first << 1) + GEAR[bytes[i + 1]];
        const std::uint64_t after_first = (h << 1) + first;
        h = (h << 2) + pair;
        if ((after_first & mask) == 0) {
            hash = after_first;
            found = true;
            return i + 1;
        }
        if ((h & mask) == 0) {
            hash = h;
            found = true;
            return i + 2;
        }
    }
    if (i < count) {
        h = (h << 1) + GEAR[bytes[i++]];
        found = (h & mask) == 0;
    }
    hash = h;
    return i;
}

} // namespace

bool valid_chunking(const ChunkParameters& parameters) {
    return SMALLEST_CHUNK <= parameters.min_size && parameters.min_size <= parameters.average_size &&
           parameters.average_size <= parameters.max_size && parameters.max_size <= LARGEST_CHUNK &&
           std::has_single_bit(parameters.average_size);
}

Chunker::Chunker(const ChunkParameters& parameters)
    : min_size(parameters.min_size), average_size(parameters.average_size), max_size(parameters.max_size) {
    const auto bits = static_cast<unsigned>(std::countr_zero(average_size));
    mask_small = top_bits(bits + 2);
    mask_large = top_bits(bits - 2);
}

std::size_t Chunker::take(std::span<const char> data) {
    if (ended) {
        length = 0;
        hash = 0;
        ended = false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t taken = 0;
    if (length < min_size) {
        const std::size_t count = std::min<std::size_t>(data.size(), min_size - length);
        taken += count;
        length += static_cast<std::uint32_t>(count);
    }
    // The strict mask up to the average, the loose one up to the maximum.
    for (const auto& [until, mask] : {std::pair{average_size, mask_small}, std::pair{max_size, mask_large}}) {
        if (length < min_size || length >= until)
            continue;
        const std::size_t room = std::min<std::size_t>(data.size() - taken, until - length);
        const std::size_t count = scan(bytes + taken, room, hash, mask, ended);
        taken += count;
        length += static_cast<std::uint32_t>(count);
        if (ended)
            return taken;
    }
    ended = length == max_size;
    return taken;
}

bool Chunker::chunk_ended() const {
    return ended;
}

void Chunker::feed(std::span<const char> data,
                   const std::function<void(std::span<const char>, bool ends)>& slice) {
    while (!data.empty()) {
        const std::size_t count = take(data);
        slice(data.first(count), ended);
        data = data.subspan(count);
    }
}

std::vector<std::uint32_t> chunk_lengths(std::span<const char> data, const ChunkParameters& parameters) {
    std::vector<std::uint32_t> lengths;
    Chunker chunker(parameters);
    std::uint32_t current = 0;
    chunker.feed(data, [&](std::span<const char> bytes, bool ends) {
        current += static_cast<std::uint32_t>(bytes.size());
        if (ends) {
            lengths.push_back(current);
            current = 0;
        }
    });
    if (current > 0)
        lengths.push_back(current);
    return lengths;
}
