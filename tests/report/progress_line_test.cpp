// The progress line of a terminal at every width: pieces left out whole, the least needed first, and no
// figure ever cut.

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "report/progress_line.h"

namespace {

// 30.6 MB of 193.7 MB at 2.5 MB/s, 38 s left.
const ProgressMessage MIDWAY = ProgressMessage::progress(32086425, 203108352, 2.5 * 1024 * 1024, 38);
const std::string FILE_NAME = "Data/textures/pack.pak";

// Counts characters, not bytes: a UTF-8 continuation byte (10xxxxxx) is skipped, so the three
// bytes of "–" count once. This equals terminal columns only while each character is one column
// wide.
std::size_t columns(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// The pieces don't vanish in a strict order as the width shrinks: at 70 the bar stays without the
// name, at 59 a shortened name is back without the bar. Text from the percentage to the time left
// takes 47 columns, so 59 leaves 2 for the gap and 10 for "…/pack.pak". The bar's fill rounds
// down: 15.8 % of 24 cells gives 3.
TEST(ProgressLine, LeavesOutTheBarTheNameTheSpeedAndTheTimeLeftBeforeAFigure) {
    const struct {
        std::size_t width;
        const char* line;
    } cases[] = {
        {120, "[###---------------------] 15 %  30.6 MB / 193.7 MB – 2.5 MB/s zbývá ~ 38s  "
              "Data/textures/pack.pak"},
        {90, "[##--------------] 15 %  30.6 MB / 193.7 MB – 2.5 MB/s zbývá ~ 38s  Data/textures/pack.pak"},
        {79, "[#---------] 15 %  30.6 MB / 193.7 MB – 2.5 MB/s zbývá ~ 38s  …extures/pack.pak"},
        {70, "[###-----------------] 15 %  30.6 MB / 193.7 MB – 2.5 MB/s zbývá ~ 38s"},
        {59, "15 %  30.6 MB / 193.7 MB – 2.5 MB/s zbývá ~ 38s  …/pack.pak"},
        {50, "15 %  30.6 MB / 193.7 MB – 2.5 MB/s zbývá ~ 38s"},
        {39, "15 %  30.6 MB / 193.7 MB – zbývá ~ 38s"},
        {30, "15 %  30.6 MB / 193.7 MB"},
        {20, "30.6 MB / 193.7 MB"},
        {10, "30.6 MB"},
        {6, ""},
        {0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const std::string line = progress_line(MIDWAY, FILE_NAME, c.width);
        EXPECT_EQ(line, c.line);
        // Bytes would not do here: the line for 90 has 94 of them.
        EXPECT_LE(columns(line), c.width);
    }
}

TEST(ProgressLine, WithoutATotalHasNoBarNorPercentage) {
    const ProgressMessage no_total = ProgressMessage::progress(1024, std::nullopt);
    // A missing total is printed as "0 B".
    EXPECT_EQ(progress_line(no_total, "", 80), "1.0 KB / 0 B");
    EXPECT_EQ(progress_line(no_total, "a", 80), "1.0 KB / 0 B  a");
    // The figures take 26 columns, which leaves 14: 11 cells, two brackets and a space.
    EXPECT_EQ(progress_line(ProgressMessage::progress(203108352, 203108352), "", 40),
              "[###########] 100 %  193.7 MB / 193.7 MB");
}

// Covers the widths between the table's rows, where a piece appears or goes.
TEST(ProgressLine, NeverGrowsPastAnyWidth) {
    for (std::size_t width = 0; width <= 130; ++width) {
        SCOPED_TRACE(width);
        EXPECT_LE(columns(progress_line(MIDWAY, FILE_NAME, width)), width);
    }
}

} // namespace
