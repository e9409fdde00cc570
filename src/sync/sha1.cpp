/*
 * Computes a file's SHA-1 with OpenSSL by feeding it one buffer at a time, so memory use depends
 * on the chunk size and not on the file's length.
 */
#include "sync/sha1.h"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

#include "platform/file.h"

namespace {

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// These OpenSSL digest calls return 1 on success; anything else becomes an exception, and the
// context's deleter still frees it.
void check(int openssl_result) {
    if (openssl_result != 1)
        throw std::runtime_error("Výpočet SHA-1 selhal (OpenSSL)");
}

} // namespace

std::string sha1_file(const std::filesystem::path& path, std::size_t chunk_size) {
    File file = File::open_for_reading(path);
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    if (!context)
        throw std::runtime_error("Výpočet SHA-1 selhal (OpenSSL)");
    check(EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr));

    const auto buffer = std::make_unique_for_overwrite<char[]>(chunk_size);
    // A read may fill only part of the buffer, so just `count` bytes are hashed; a count of 0 ends
    // the loop.
    while (const std::size_t count = file.read_some({buffer.get(), chunk_size}))
        check(EVP_DigestUpdate(context.get(), buffer.get(), count));
    file.close();

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(context.get(), digest, &length));
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte comes first: 0xa7 gives "a", then "7".
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0f];
    }
    return text;
}
