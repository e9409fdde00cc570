#include <algorithm>
#include <span>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "manifest/sha1.h"
#include "support/temp_dir.h"

namespace {

TEST(Sha1File, MatchesKnownDigests) {
    TempDir dir;
    const struct {
        std::string content;
        std::string digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.size());
        write_file(dir / "f", c.content);
        EXPECT_EQ(sha1_file(dir / "f"), c.digest);
    }
}

// SHA-1 works on blocks of 64 bytes, so pieces of 63 straddle the blocks, while 64 and 65536 fill
// them exactly.
TEST(Sha1, GivesTheKnownDigestHoweverTheBytesArrive) {
    const std::string million(1000000, 'a');
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65536}, million.size()}) {
        SCOPED_TRACE(piece);
        Sha1 digest;
        // The last piece may be shorter: 63 goes 15873 times into the million and leaves 1 byte.
        for (std::size_t at = 0; at < million.size(); at += piece)
            digest.update(std::span(million).subspan(at, std::min(piece, million.size() - at)));
        EXPECT_EQ(digest.hex_digest(), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    }
    Sha1 nothing;
    EXPECT_EQ(nothing.hex_digest(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1File, GivesTheSameDigestForEveryPieceSize) {
    TempDir dir;
    // 12305 bytes, so that reads of 4096 end with a short one of 17. The sizes below also cover a
    // file that fills one piece exactly and one that falls a byte short of it.
    const std::string content = test_content(3 * 4096 + 17);
    write_file(dir / "f", content);
    Sha1 whole;
    whole.update(content);
    const std::string expected = whole.hex_digest();
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{4097},
                                    content.size(), content.size() + 1, DIGEST_PIECE}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(sha1_file(dir / "f", piece), expected);
    }
}

TEST(Sha1File, FailsWithTheSystemsTextForAFileItCannotRead) {
    TempDir dir;
    // On Linux a directory can be opened for reading and fails only at the read itself, so it
    // tests another step than the missing file.
    for (const auto& path : {dir / "missing", dir.path()}) {
        SCOPED_TRACE(path);
        EXPECT_THAT([&] { sha1_file(path); },
                    ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr(path.string())));
    }
}

} // namespace
