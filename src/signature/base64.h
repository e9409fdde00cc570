#pragma once

#include <span>
#include <string_view>

// True when `text` is standard base64 (with its padding, nothing else around it) of exactly `out.size()`
// bytes, which are then in `out`.
bool decode_base64(std::string_view text, std::span<unsigned char> out);
