#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "signature/public_key.h"

// A detached signature as minisign writes it (a ".minisig" file): four lines, an untrusted comment, the
// signature, the trusted comment, and the global signature over the signature and the trusted comment.
struct Minisig {
    bool prehashed = false; // "ED": over the BLAKE2b-512 digest of the file; "Ed": over the file itself
    KeyId key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment; // without its "trusted comment: "
    std::array<unsigned char, 64> global_signature{};
};

// Longer than any file minisign writes (its comments end at 1024 bytes), short enough to read whole.
inline constexpr std::size_t MAX_MINISIG_SIZE = 4096;

// Reads the text of a ".minisig" file (lines ended by LF or CR LF). Throws SignatureError when it is not in
// minisign's form: four lines with their prefixes, base64 of the right lengths, a known algorithm, no more
// than MAX_MINISIG_SIZE bytes.
Minisig read_minisig(std::string_view text);
