/*
 * Computes SHA-1 through CNG on Windows and through OpenSSL elsewhere, hiding the library's
 * handles in Sha1::State so that the rest of the code is the same on both. The pipelined variant
 * wraps one Sha1 and passes it between threads: the caller digests the first piece, a worker takes
 * the later ones from a queue, and the caller finishes the digest after joining the worker. The
 * mutex covers the queue, its byte count and the two end signals, but not the digest itself, which
 * one thread at a time uses. The free functions at the end feed a Sha1 from memory or from a file.
 */
#include "manifest/sha1.h"

#include <algorithm>
#include <stdexcept>

#include "platform/file.h"

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on
#else
#include <openssl/evp.h>
#endif

namespace {

constexpr std::size_t DIGEST_SIZE = 20;

std::string hex(const unsigned char (&digest)[DIGEST_SIZE]) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * DIGEST_SIZE);
    for (const unsigned char byte : digest) {
        // High half first: 0xa5 becomes "a5".
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

#ifdef _WIN32
void check(NTSTATUS status) {
    if (!BCRYPT_SUCCESS(status))
        throw std::runtime_error("Výpočet SHA-1 selhal (CNG, stav " + std::to_string(status) + ")");
}
#else
void check(int openssl_result) {
    if (openssl_result != 1)
        throw std::runtime_error("Výpočet SHA-1 selhal (OpenSSL)");
}
#endif

} // namespace

#ifdef _WIN32

struct Sha1::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        // The hash goes before the provider it was created from. Null checks let a half-built
        // state be destroyed when the constructor throws between the two calls.
        if (hash)
            ::BCryptDestroyHash(hash);
        if (algorithm)
            ::BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha1::Sha1() : state(std::make_unique<State>()) {
    check(::BCryptOpenAlgorithmProvider(&state->algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0));
    check(::BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0));
}

void Sha1::update(std::span<const char> data) {
    while (!data.empty()) {
        // CNG takes a 32-bit length, so a longer span goes in steps of 1 GiB: 2.5 GiB takes three
        // calls.
        const auto count = static_cast<ULONG>(std::min<std::size_t>(data.size(), 1u << 30));
        check(::BCryptHashData(state->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), count,
                               0));
        data = data.subspan(count);
    }
}

std::string Sha1::hex_digest() {
    unsigned char digest[DIGEST_SIZE];
    check(::BCryptFinishHash(state->hash, digest, DIGEST_SIZE, 0));
    return hex(digest);
}

#else

struct Sha1::State {
    EVP_MD_CTX* context = nullptr;
    ~State() { EVP_MD_CTX_free(context); }
};

Sha1::Sha1() : state(std::make_unique<State>()) {
    state->context = EVP_MD_CTX_new();
    if (!state->context)
        throw std::runtime_error("Výpočet SHA-1 selhal (OpenSSL)");
    check(EVP_DigestInit_ex(state->context, EVP_sha1(), nullptr));
}

void Sha1::update(std::span<const char> data) {
    check(EVP_DigestUpdate(state->context, data.data(), data.size()));
}

std::string Sha1::hex_digest() {
    unsigned char digest[DIGEST_SIZE];
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(state->context, digest, &length));
    return hex(digest);
}

#endif

// Defaulted here, where State is complete, because unique_ptr needs its full type to delete it.
Sha1::~Sha1() = default;
Sha1::Sha1(Sha1&&) noexcept = default;
Sha1& Sha1::operator=(Sha1&&) noexcept = default;

PipelinedSha1::PipelinedSha1(std::size_t waiting_capacity) : capacity(waiting_capacity) {}

PipelinedSha1::~PipelinedSha1() {
    if (worker.joinable()) {
        {
            // Set under the lock, so that the worker cannot miss the wake-up between testing its
            // condition and going to sleep.
            std::lock_guard lock(mutex);
            finishing = true;
        }
        changed.notify_all();
        worker.join();
    }
}

void PipelinedSha1::update(std::span<const char> piece) {
    if (!first_taken) {
        // Most files arrive in one piece: digested here, without a thread.
        first_taken = true;
        digest.update(piece);
        return;
    }
    if (!worker.joinable())
        worker = std::thread([this] { digest_waiting_pieces(); });
    std::unique_lock lock(mutex);
    // The test looks at what is queued before this piece, not at the piece's own size: with a
    // capacity of 10 and 9 bytes waiting, a piece of 5 still enters. A failure also ends the wait,
    // as the worker has then stopped and would free no room.
    changed.wait(lock, [&] { return waiting_bytes < capacity || failure; });
    if (failure)
        std::rethrow_exception(failure);
    // Copied, since the worker reads it after this call has returned.
    waiting.emplace_back(piece.begin(), piece.end());
    waiting_bytes += piece.size();
    changed.notify_all();
}

void PipelinedSha1::digest_waiting_pieces() {
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [&] { return !waiting.empty() || finishing; });
        // Reached with an empty queue only when finishing is set, so pieces still queued are
        // digested before the thread ends.
        if (waiting.empty())
            return;
        std::vector<char> piece = std::move(waiting.front());
        waiting.pop_front();
        // Digesting runs unlocked, so the caller can queue more meanwhile.
        lock.unlock();
        try {
            digest.update(piece);
        } catch (...) {
            lock.lock();
            failure = std::current_exception();
            changed.notify_all();
            return;
        }
        lock.lock();
        // Subtracted only now, so the piece being digested counts towards the capacity too.
        waiting_bytes -= piece.size();
        changed.notify_all();
    }
}

std::string PipelinedSha1::hex_digest() {
    if (worker.joinable()) {
        {
            std::lock_guard lock(mutex);
            finishing = true;
        }
        changed.notify_all();
        // After the join, failure and digest can be read without the lock. With no more than one
        // piece there is no worker, and the digest is finished directly.
        worker.join();
        if (failure)
            std::rethrow_exception(failure);
    }
    return digest.hex_digest();
}

bool is_sha1_hex(std::string_view text) {
    return text.size() == 40 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::string sha1_of_bytes(std::span<const char> data) {
    Sha1 digest;
    digest.update(data);
    return digest.hex_digest();
}

std::string sha1_file(const std::filesystem::path& path, std::size_t chunk_size) {
    File file = File::open_for_reading(path);
    return sha1_of(file, {}, chunk_size);
}

std::string sha1_of(File& file, const std::function<void()>& between_pieces, std::size_t chunk_size) {
    Sha1 digest;
    const auto buffer = std::make_unique_for_overwrite<char[]>(chunk_size);
    for (;;) {
        if (between_pieces)
            between_pieces();
        const std::size_t count = file.read_some({buffer.get(), chunk_size});
        if (count == 0)
            break;
        digest.update({buffer.get(), count});
    }
    file.close();
    return digest.hex_digest();
}
