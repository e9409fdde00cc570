#pragma once

#include <span>
#include <string>
#include <string_view>

#include "signature/minisig.h"
#include "signature/public_key.h"

// The library that checks the signatures, in the version loaded: "libsodium 1.0.18".
std::string signature_library_version();

// Checks that `minisig` was made over `message` by one of `keys` (picked by its key id), and that its
// trusted comment was signed by the same key; returns the trusted comment. Throws SignatureError when no
// key of the list made it, or when either signature does not hold. Both of minisign's algorithms pass.
std::string verify_signature(std::string_view message, const Minisig& minisig,
                             std::span<const PublicKey> keys);
