/*
 * Cuts a byte stream into chunks at places chosen by content, so that equal stretches of data tend
 * to give equal chunks even after they shift. A rolling hash over a fixed table decides the cuts,
 * within the minimum and maximum length. Hash and length survive between calls, so data may arrive
 * in pieces of any size.
 */
#include "sync/chunker.h"

#include <array>

#include <bit>

namespace {

constexpr std::array<std::uint64_t, 256> make_table() {
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = 0x51554C4C4D4F4F52ull;
    for (std::uint64_t& value : table) {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        value = z ^ (z >> 31);
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> GEAR = make_table();

std::uint64_t top_bits(unsigned count) {
    // A shift by 64 would be undefined, so 0 is handled apart.
    return count == 0 ? 0 : ~std::uint64_t{0} << (64 - count);
}

} // namespace

bool valid_chunking(const ChunkParameters& p) {
    return p.min_size >= 64 && p.min_size <= p.average_size && p.average_size <= p.max_size &&
           p.max_size <= 64u * 1024 * 1024 && std::has_single_bit(p.average_size);
}

// Expects parameters that pass valid_chunking. An average of 65536 (2^16) asks for 18 zero bits up
// to the average and 14 beyond it, which draws lengths towards it.
Chunker::Chunker(const ChunkParameters& chunking)
    : parameters(chunking), mask_small(top_bits(std::countr_zero(chunking.average_size) + 2)),
      mask_large(top_bits(std::countr_zero(chunking.average_size) - 2)) {}

std::size_t Chunker::take(std::span<const char> data) {
    if (ended) {
        ended = false;
        hash = 0;
        length = 0;
    }
    std::size_t i = 0;
    // Bytes up to the minimum are counted but not hashed: with a minimum of 64, the hash can first
    // cut at length 65.
    if (length < parameters.min_size) {
        const std::size_t skip = std::min<std::size_t>(data.size(), parameters.min_size - length);
        i = skip;
        length += static_cast<std::uint32_t>(skip);
    }
    for (; i < data.size(); ++i) {
        if (length >= parameters.max_size) {
            ended = true;
            return i;
        }
        hash = (hash << 1) + GEAR[static_cast<unsigned char>(data[i])];
        ++length;
        if ((hash & (length <= parameters.average_size ? mask_small : mask_large)) == 0) {
            ended = true;
            return i + 1;
        }
    }
    // A chunk filled exactly at the end of `data` is reported now; otherwise the next call would
    // consume nothing.
    if (length >= parameters.max_size)
        ended = true;
    return data.size();
}

std::vector<std::uint32_t> chunk_lengths(std::span<const char> data, const ChunkParameters& parameters) {
    std::vector<std::uint32_t> lengths;
    Chunker chunker(parameters);
    std::uint32_t current = 0;
    while (!data.empty()) {
        const std::size_t taken = chunker.take(data);
        current += static_cast<std::uint32_t>(taken);
        data = data.subspan(taken);
        if (chunker.chunk_ended()) {
            lengths.push_back(current);
            current = 0;
        }
    }
    if (current > 0)
        lengths.push_back(current);
    return lengths;
}
