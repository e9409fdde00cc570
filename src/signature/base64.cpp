#include "base64.h"

#include <sodium.h>

bool decode_base64(std::string_view text, std::span<unsigned char> out) {
    if (text.empty() || text.size() > 4 * (out.size() / 3 + 1))
        return false;
    std::size_t decoded = 0;
    // No end pointer: then libsodium fails unless the whole text is base64, instead of stopping early.
    // Text that would decode to more than `out` holds fails too (ERANGE).
    return sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &decoded, nullptr,
                             sodium_base64_VARIANT_ORIGINAL) == 0 &&
           decoded == out.size();
}
