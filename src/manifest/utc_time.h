#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Reads a time in RFC 3339 form ("2027-01-31T00:00:00Z", "2027-01-31T01:00:00.5+01:00"; "T" and "Z" in
// either case) as whole seconds since 1970-01-01 00:00 UTC, a fraction of a second dropped. No value for
// any other text, and for a date or time that does not exist.
std::optional<std::int64_t> read_rfc3339(std::string_view text);

// A time (seconds since 1970-01-01 00:00 UTC) as a Czech reader writes it: "31. 1. 2027 00:00:00 UTC".
std::string czech_utc_time(std::int64_t seconds);
