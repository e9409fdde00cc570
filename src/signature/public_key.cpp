#include "signature/public_key.h"

#include <algorithm>
#include <cstring>

#include "base64.h"
#include "signature/signature_error.h"

namespace {

// The bytes behind a ".pub" line: the algorithm, the key id, the key.
constexpr std::size_t PUBLIC_KEY_BYTES = 2 + KEY_ID_SIZE + 32;

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const std::size_t start = text.find_first_not_of(blanks);
    if (start == std::string_view::npos)
        return {};
    return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}

} // namespace

PublicKey read_public_key(std::string_view line) {
    line = trimmed(line);
    unsigned char bytes[PUBLIC_KEY_BYTES];
    if (!decode_base64(line, bytes))
        throw SignatureError("veřejný klíč '" + std::string(line.substr(0, 80)) +
                             "' není řádek veřejného klíče minisign (RW... v base64)");
    // Public keys have only the one algorithm; "ED" marks signatures of the prehashed kind, not keys.
    if (std::memcmp(bytes, "Ed", 2) != 0)
        throw SignatureError("veřejný klíč '" + std::string(line) + "' není klíč Ed25519 programu minisign");
    PublicKey key;
    std::memcpy(key.key_id.data(), bytes + 2, KEY_ID_SIZE);
    std::memcpy(key.key.data(), bytes + 2 + KEY_ID_SIZE, key.key.size());
    return key;
}

std::string key_id_text(const KeyId& key_id) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) {
        text += hex[*byte >> 4];
        text += hex[*byte & 0x0f];
    }
    // minisign prints the id with "%llX": no leading zeros, but one digit for an id of zeros.
    text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
    return text;
}
