// Reading a minisign signature file and a public key line from any bytes: what reads has minisign's shape
// (one line of trusted comment, a known algorithm), and checking it against a key only ever refuses it
// with a text. Anything else that escapes, or a crash, is a finding.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "signature/minisig.h"
#include "signature/public_key.h"
#include "signature/signature_error.h"
#include "signature/verify.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    static const std::vector<PublicKey> keys = {
        read_public_key("RWQQa3lRk/7Wq02n3T825jqgqYmYPRZwcRri1F/cdonqDj7Hxo+k8DYE")};
    try {
        const Minisig minisig = read_minisig(bytes);
        if (bytes.size() > MAX_MINISIG_SIZE || minisig.trusted_comment.find('\n') != std::string::npos)
            __builtin_trap();
        verify_signature("QeL manifest\n", minisig, keys);
    } catch (const SignatureError&) {
    }
    try {
        const PublicKey key = read_public_key(bytes);
        const std::string id = key_id_text(key.key_id);
        if (id.empty() || id.size() > 16 || (id.size() > 1 && id[0] == '0'))
            __builtin_trap();
    } catch (const SignatureError&) {
    }
    return 0;
}
