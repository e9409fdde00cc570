#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/chunker.h"

// One chunk of a file as the file's manifest entry lists it.
struct ListedChunk {
    std::uint32_t length = 0;
    std::array<char, 40> sha1{}; // lower-case hexadecimal digits

    std::string_view digest() const { return {sha1.data(), sha1.size()}; }
};

// The chunks of a file (sync/chunker.h): how it was cut and what came out, in order. Their lengths add up to
// the file's size, and each lies between the bounds (the last may be shorter).
struct ChunkList {
    ChunkParameters parameters{};
    std::vector<ListedChunk> chunks;
};

// Reads the value of an entry's "chunks" key event by event, as the manifest's reader meets it:
//   {"rule": "gear-1", "min": 262144, "avg": 1048576, "max": 4194304, "list": ["<length>:<sha1>", ...]}
// Each call takes one event of the value and returns true once the value is complete. Keys it does not know
// are passed over, as in the rest of the manifest.
class ChunkListReader {
public:
    bool scalar(const nlohmann::json& value);
    bool text(const std::string& value);
    bool open(bool array);
    bool key(const std::string& name);
    bool close();

    // Once complete: a list by a rule this launcher knows, with its bounds (not yet checked against the
    // file); no value for one by another rule, which is ignored. Throws std::runtime_error with the reason
    // when the value is not in the form above.
    std::optional<ChunkList> result() &&;

private:
    enum class Slot { other, rule, min, max, average, list, item };
    void fail(std::string text) {
        if (problem.empty())
            problem = std::move(text);
    }
    void take(const nlohmann::json& value);

    int depth = 0;       // of the containers open inside the value
    int passed_over = 0; // of those, the ones of a key that is passed over
    Slot slot = Slot::other;
    std::string problem;
    std::string rule;
    std::optional<std::uint64_t> min, average, max;
    ChunkList list;
};

// Why the chunk list `list` does not fit a file of `size` bytes with (`has_digest`) or without a digest: its
// lengths do not add up to the size, a chunk is empty or longer than the maximum (or, but for the last one,
// shorter than the minimum), there are more chunks than a file of that size can have, the bounds are not
// ones the rule takes, or the file has no digest to check the whole against; no value when it fits.
std::optional<std::string> chunk_list_problem(const ChunkList& list, std::int64_t size, bool has_digest);
