#pragma once

#include <cstdint>
#include <optional>

#include "net/http_client.h"

// Throws WrongData unless `answer` is bytes `first` to `last` (no value: to the file's end) of a file of
// `size` bytes (no value: of any size), in one part, as a range request asked for.
void check_range_answer(const HttpAnswer& answer, std::uint64_t first, std::optional<std::uint64_t> last,
                        std::optional<std::uint64_t> size);
