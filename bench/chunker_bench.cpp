// chunker_bench: how fast the cutting rule runs over a big game file, beside SHA-1 over the same bytes.
// Run it from a release build:
//
//   cmake --build --preset release --target chunker_bench && build/release/bench/chunker_bench [MIB]
//
// Cuts MIB (default 1024) MiB of random bytes in memory, whole and in pieces of 1 MiB as qel_manifest reads a
// file, three times each, and prints the best speed of each in GB/s (10^9 bytes a second).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <vector>

#include "manifest/chunker.h"
#include "manifest/sha1.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Work> double best_gb_per_s(std::size_t bytes, Work work) {
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        work();
        const std::chrono::duration<double> took = Clock::now() - start;
        best = std::max(best, static_cast<double>(bytes) / took.count() / 1e9);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    std::vector<char> data(mib * 1024 * 1024);
    std::mt19937_64 random(42);
    for (std::size_t at = 0; at + 8 <= data.size(); at += 8) {
        const std::uint64_t value = random();
        std::copy_n(reinterpret_cast<const char*>(&value), 8, data.data() + at);
    }

    std::size_t chunks = 0;
    const double whole =
        best_gb_per_s(data.size(), [&] { chunks = chunk_lengths(data, DEFAULT_CHUNKING).size(); });
    const double pieces = best_gb_per_s(data.size(), [&] {
        Chunker chunker(DEFAULT_CHUNKING);
        for (std::size_t at = 0; at < data.size(); at += 1024 * 1024) {
            std::span<const char> piece =
                std::span(data).subspan(at, std::min<std::size_t>(1024 * 1024, data.size() - at));
            while (!piece.empty())
                piece = piece.subspan(chunker.take(piece));
        }
    });
    const double sha1 = best_gb_per_s(data.size(), [&] {
        Sha1 digest;
        digest.update(data);
        digest.hex_digest();
    });
    std::printf("%zu MiB, %zu chunks (average %.0f KiB)\n", mib, chunks,
                static_cast<double>(data.size()) / static_cast<double>(std::max<std::size_t>(chunks, 1)) /
                    1024);
    std::printf("chunk_lengths, whole:        %6.2f GB/s\n", whole);
    std::printf("Chunker, pieces of 1 MiB:    %6.2f GB/s\n", pieces);
    std::printf("SHA-1 (for comparison):      %6.2f GB/s\n", sha1);
}
