// The removal of one file a release dropped: only the very file whose bytes were read.

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include <gtest/gtest.h>

#include "manifest/sha1.h"
#include "support/temp_dir.h"
#include "sync/dropped_files.h"

namespace {

namespace fs = std::filesystem;

std::string digest_of(const std::string& content) {
    Sha1 digest;
    digest.update(content);
    return digest.hex_digest();
}

TEST(DroppedFile, AFileSavedOverTheDroppedNameWhileItIsReadStays) {
    TempDir dir;
    const fs::path data = dir / "game" / "Data";
    const std::string dropped = test_content(3 * DIGEST_PIECE + 5, 1);
    write_file(data / "big.pak", dropped);
    write_file(data / "big.pak.saving", "what a program saves there, by a temporary and a rename");
    const GameFolder folder(dir / "game");

    // A program saves over the name once the removal has the dropped file open, before it reads a byte.
    bool saved = false;
    bool tried = false;
    remove_if_holding(folder, fs::path("Data") / "big.pak", digest_of(dropped), [&] {
        if (std::exchange(tried, true))
            return;
        std::error_code error;
        fs::rename(data / "big.pak.saving", data / "big.pak", error);
        saved = !error;
    });
    ASSERT_TRUE(tried);
    if (saved) {
        EXPECT_EQ(read_file(data / "big.pak"), "what a program saves there, by a temporary and a rename");
    } else {
        // Windows lets nobody rename over a file held open for its removal: the save waits for it.
        EXPECT_FALSE(fs::exists(data / "big.pak"));
        EXPECT_EQ(read_file(data / "big.pak.saving"),
                  "what a program saves there, by a temporary and a rename");
    }
}

} // namespace
