// What reading a manifest costs in memory, counted by an allocator of this program's own: every operator
// new of the program goes through it, so the most held at once while a manifest is read is known exactly.
// A program of its own, so that no other test shares the allocator.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "manifest/manifest.h"
#include "manifest/manifest_reader.h"

namespace {

// Bytes held now, and the most held at once since the last reset.
std::atomic<std::size_t> held_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

// Room before every block for its size, kept at the alignment malloc gives.
constexpr std::size_t HEADER = alignof(std::max_align_t);

void* counted_allocation(std::size_t size) noexcept {
    auto* block = static_cast<unsigned char*>(std::malloc(size + HEADER));
    if (!block)
        return nullptr;
    *reinterpret_cast<std::size_t*>(block) = size;
    const std::size_t now = held_bytes += size;
    std::size_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return block + HEADER;
}

void counted_release(void* pointer) noexcept {
    if (!pointer)
        return;
    unsigned char* block = static_cast<unsigned char*>(pointer) - HEADER;
    held_bytes -= *reinterpret_cast<std::size_t*>(block);
    std::free(block);
}

} // namespace

void* operator new(std::size_t size) {
    if (void* pointer = counted_allocation(size))
        return pointer;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted_allocation(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted_allocation(size);
}
void operator delete(void* pointer) noexcept {
    counted_release(pointer);
}
void operator delete[](void* pointer) noexcept {
    counted_release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    counted_release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    counted_release(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    counted_release(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    counted_release(pointer);
}

namespace {

constexpr int ENTRIES = 100000;

std::string digest(int i) {
    char text[41];
    std::snprintf(text, sizeof text, "%040x", static_cast<unsigned>(i));
    return text;
}

std::string file_entry(int i) {
    return R"({"path":"data/)" + std::to_string(i) + R"(.pak","size":1,"sha1":")" + digest(i) + "\"}";
}

std::string removed_entry(int i) {
    return R"({"path":"data/)" + std::to_string(i) + R"(.pak","sha1":")" + digest(i) + "\"}";
}

std::string mirror_entry(int i) {
    return "\"https://mirror" + std::to_string(i) + ".example.cz/qel/files/7/\"";
}

// A manifest whose `key` holds ENTRIES values made by `entry`, besides one file.
std::string manifest_of(const std::string& key, std::string (*entry)(int)) {
    std::string document = R"({"base_url":"https://cdn.example.cz/qel/files/7/",)";
    document += key == "files" ? "" : R"("files":[{"path":"game.exe","size":1}],)";
    document += "\"" + key + "\":[";
    for (int i = 0; i < ENTRIES; ++i)
        document += (i ? "," : "") + entry(i);
    return document + "]}";
}

// A long list costs about what its text does, whichever key holds it: the most memory held at once while
// the manifest is read, beyond the document, and what the manifest keeps.
TEST(ManifestMemory, ALongListCostsAboutWhatItsTextDoes) {
    const struct {
        std::string key;
        std::string document;
    } cases[] = {
        {"files", manifest_of("files", file_entry)},
        {"removed", manifest_of("removed", removed_entry)},
        {"mirrors", manifest_of("mirrors", mirror_entry)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::size_t before = held_bytes;
        peak_bytes = before;
        std::size_t kept = 0;
        {
            const Manifest manifest = parse_manifest(c.document);
            kept = held_bytes - before;
            EXPECT_EQ(c.key == "files"     ? manifest.size()
                      : c.key == "removed" ? manifest.removed.size()
                                           : manifest.mirrors.size(),
                      std::size_t{ENTRIES});
        }
        const auto size = static_cast<double>(c.document.size());
        EXPECT_LT(static_cast<double>(peak_bytes - before) / size, 3.0)
            << "times the document at the peak; " << static_cast<double>(kept) / size << " times it kept";
    }
}

} // namespace
