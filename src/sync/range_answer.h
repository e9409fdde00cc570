#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "net/http_client.h"

// The validator a resumed request names in If-Range: the file's strong ETag, or its date when it came
// without any ETag (RFC 9110, 13.1.5: never a weak ETag, never a date beside an ETag). Empty when there is
// none: the rest is then asked for without If-Range, and the file's digest checks the join.
std::string validator_of(const HttpAnswer& answer);

// Throws WrongData unless `answer` is bytes `first` to `last` (no value: to the file's end) of a file of
// `size` bytes (no value: of any size), in one part, as a range request asked for.
void check_range_answer(const HttpAnswer& answer, std::uint64_t first, std::optional<std::uint64_t> last,
                        std::optional<std::uint64_t> size);
