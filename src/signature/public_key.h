#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// minisign names every key by eight random bytes; a signature carries the id of the key that made it.
inline constexpr std::size_t KEY_ID_SIZE = 8;
using KeyId = std::array<unsigned char, KEY_ID_SIZE>;

// An Ed25519 public key of minisign.
struct PublicKey {
    KeyId key_id{};
    std::array<unsigned char, 32> key{};
};

// Reads a public key as minisign writes it: the base64 line of its ".pub" file, the one that starts with
// "RW" (blanks around it are dropped). Throws SignatureError for anything else.
PublicKey read_public_key(std::string_view line);

// The key id as minisign shows it ("minisign public key ABD6FE9351796B10"): the bytes read as a
// little-endian number, in upper-case hexadecimal without leading zeros (at most 16 digits).
std::string key_id_text(const KeyId& key_id);
