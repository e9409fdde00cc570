/*
 * Checks the UTF-8 helpers against literal strings. One table sends each text through both the
 * test for well-formedness and the repair, so the two must agree; the other tests cover the
 * well-formed prefix, UTF-16 length, shortened excerpts and the capitals of Windows names. The
 * expected strings hold Czech letters directly, so the source has to be compiled as UTF-8.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/utf8.h"

namespace {

// U+FFFD, the replacement character, in its three UTF-8 bytes.
const std::string REPLACEMENT = "\xEF\xBF\xBD";

TEST(Utf8, ReplacesEveryIllFormedSequenceAndKeepsTheRest) {
    // The repair puts one replacement for each bad byte, not one for each broken sequence: E2 82
    // before "x" gives two. Literals are split after some escapes because a hex escape would take
    // a following "b" or "c" as another digit.
    const struct {
        const char* name;
        std::string text;
        std::string valid;
    } cases[] = {
        {"plain ASCII", "Stahuji a.dat", "Stahuji a.dat"},
        {"Czech letters and a four-byte character", "Žďár – \xF0\x9F\x8E\xAE", "Žďár – \xF0\x9F\x8E\xAE"},
        {"a lone 0xFF",
         "a\xFF"
         "b",
         "a" + REPLACEMENT + "b"},
        {"a stray continuation byte", "\x80x", REPLACEMENT + "x"},
        {"an overlong slash", "\xC0\xAF", REPLACEMENT + REPLACEMENT},
        {"an overlong three-byte form", "\xE0\x80\xAF", REPLACEMENT + REPLACEMENT + REPLACEMENT},
        {"a surrogate", "\xED\xA0\x80", REPLACEMENT + REPLACEMENT + REPLACEMENT},
        {"past U+10FFFF", "\xF4\x90\x80\x80", REPLACEMENT + REPLACEMENT + REPLACEMENT + REPLACEMENT},
        {"a sequence cut at the end", "ok\xC4", "ok" + REPLACEMENT},
        {"a sequence cut by the next character",
         "\xE2\x82"
         "x",
         REPLACEMENT + REPLACEMENT + "x"},
        {"a NUL byte is well-formed", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A text is well-formed exactly when the repair has nothing to change, so the expected
        // answer comes from comparing the two columns.
        EXPECT_EQ(is_utf8(c.text), c.text == c.valid);
        EXPECT_EQ(valid_utf8(c.text), c.valid);
        EXPECT_TRUE(is_utf8(valid_utf8(c.text)));
    }
}

TEST(Utf8, FindsTheFirstIllFormedByte) {
    EXPECT_EQ(utf8_prefix_length("abc"), 3u);
    EXPECT_EQ(utf8_prefix_length("ab\xFF"
                                 "c"),
              2u);
    // The first letter takes two bytes, and the lone C4 after it starts a sequence that never
    // ends, so the prefix is 2 and not 3.
    EXPECT_EQ(utf8_prefix_length("č\xC4"), 2u);
    EXPECT_EQ(utf8_prefix_length(""), 0u);
}

TEST(Utf8, CountsUtf16Units) {
    EXPECT_EQ(utf16_length("abc"), 3u);
    EXPECT_EQ(utf16_length("čřž"), 3u);              // two bytes each, one unit each
    EXPECT_EQ(utf16_length("€"), 1u);                // three bytes, one unit
    EXPECT_EQ(utf16_length("\xF0\x9F\x8E\xAE"), 2u); // four bytes, a surrogate pair
}

TEST(Utf8, ExcerptCutsAtACharacterBoundary) {
    EXPECT_EQ(utf8_excerpt("krátký", 10), "krátký");
    EXPECT_EQ(utf8_excerpt("krátký", 6), "krátký");
    // The limit counts letters, not bytes (the whole word is 6 letters in 8 bytes), and the three
    // dots come on top of it.
    EXPECT_EQ(utf8_excerpt("krátký", 3), "krá...");
    EXPECT_EQ(utf8_excerpt("žžžž", 2), "žž...");
}

} // namespace

namespace {

TEST(WindowsNameCapitals, AreEqualForNamesWindowsTakesForOne) {
    const struct {
        std::string name;
        std::string capitals;
    } cases[] = {
        {"a.dat", "A.DAT"},
        {"Příliš žluťoučký kůň", "PŘÍLIŠ ŽLUŤOUČKÝ KŮŇ"},
        {"ďábelské ódy", "ĎÁBELSKÉ ÓDY"},
        {"straße", "STRAßE"}, // no simple capital of ß
        {"Ωmega σ", "ΩMEGA Σ"},
        {"\xF0\x9F\x98\x80x", "\xF0\x9F\x98\x80X"}, // beyond the Basic Multilingual Plane: as it is
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(windows_name_capitals(c.name), c.capitals);
    }
}

} // namespace
