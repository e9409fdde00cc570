#pragma once

#include <cstdint>
#include <string>

// A rate in bytes per second as curl, wget, rsync and aria2 take it on their command lines: a whole number,
// or one with a decimal fraction after a full stop, followed by nothing (bytes) or by K, M or G in either
// case (1024, 1024² and 1024³ bytes): "250000", "500K", "2M", "1.5m". 0 means no limit. Throws UsageError
// naming `option` for anything else, for less than a byte per second but 0, and for more than a petabyte.
std::uint64_t read_byte_rate(const std::string& option, const std::string& value);
