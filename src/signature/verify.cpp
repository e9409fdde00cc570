/*
 * Checks a minisign signature in two steps against one key: first the message, then the trusted
 * comment that travels with the signature. The key is picked from the caller's list by id, and a
 * mismatch in either step throws, so a returned comment means that both signatures held.
 */
#include "signature/verify.h"

#include <algorithm>
#include <vector>

#include <sodium.h>

#include "signature/signature_error.h"

namespace {

bool holds(const std::array<unsigned char, 64>& signature, const unsigned char* message, std::size_t size,
           const PublicKey& key) {
    // libsodium answers 0 for a valid signature and -1 otherwise.
    return crypto_sign_verify_detached(signature.data(), message, size, key.key.data()) == 0;
}

// An empty `text` marks the first key, since key_id_text gives at least one digit; an empty list
// gives an empty string.
std::string key_list(std::span<const PublicKey> keys) {
    std::string text;
    for (const PublicKey& key : keys)
        text += (text.empty() ? "" : ", ") + key_id_text(key.key_id);
    return text;
}

} // namespace

std::string signature_library_version() {
    return std::string("libsodium ") + sodium_version_string();
}

std::string verify_signature(std::string_view message, const Minisig& minisig,
                             std::span<const PublicKey> keys) {
    // Idempotent and safe from any thread; it picks the fastest code for the processor.
    if (sodium_init() < 0)
        throw SignatureError("knihovnu libsodium nelze připravit");
    // The id only selects a key; the checks below prove that this key signed.
    const auto key = std::find_if(keys.begin(), keys.end(),
                                  [&](const PublicKey& known) { return known.key_id == minisig.key_id; });
    if (key == keys.end())
        throw SignatureError("podepsáno klíčem " + key_id_text(minisig.key_id) + ", známé klíče jsou " +
                             key_list(keys));

    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    bool message_holds = false;
    if (minisig.prehashed) {
        unsigned char digest[crypto_generichash_BYTES_MAX]; // BLAKE2b-512, as minisign hashes
        crypto_generichash(digest, sizeof digest, bytes, message.size(), nullptr, 0);
        message_holds = holds(minisig.signature, digest, sizeof digest, *key);
    } else {
        message_holds = holds(minisig.signature, bytes, message.size(), *key);
    }
    if (!message_holds)
        throw SignatureError("podpis nesouhlasí s podepsaným obsahem");

    // The second signature covers the 64 bytes of the first followed by the comment, so a comment
    // moved here from another signature of the same key fails.
    std::vector<unsigned char> signed_comment(minisig.signature.begin(), minisig.signature.end());
    signed_comment.insert(signed_comment.end(), minisig.trusted_comment.begin(),
                          minisig.trusted_comment.end());
    if (!holds(minisig.global_signature, signed_comment.data(), signed_comment.size(), *key))
        throw SignatureError("podpis důvěryhodného komentáře nesouhlasí");
    return minisig.trusted_comment;
}
