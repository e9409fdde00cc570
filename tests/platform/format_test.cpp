/*
 * Checks the texts made from a size, a speed and a time left. Most tests run a table of optional
 * inputs through one formatter and compare whole strings, so rounding, units and padding are
 * pinned together. A missing size still gives a text, while a missing, zero or negative speed or
 * time gives no value. The last test changes the locale of the whole process, which the formatters
 * must not follow.
 */
#include <clocale>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/format.h"

namespace {

constexpr double KiB = 1024.0;
constexpr double MiB = KiB * KiB;

struct Case {
    std::optional<double> input;
    // No value means that the formatter must return nothing, which differs from an empty text.
    std::optional<std::string> expected;
};

std::string describe(std::optional<double> input) {
    return input ? std::to_string(*input) : "no value";
}

// The unit is chosen before rounding: 1048575 is still below 1024 * 1024, so it stays in KB and
// its 1023.999 is shown as 1024.0 KB. Past the last unit the number just grows, as in 1024.0 PB.
TEST(HumanSize, StepsUpBy1024WithOneDecimalRoundedHalfToEven) {
    const Case cases[] = {
        {std::nullopt, "0 B"},
        {0, "0.0 B"},
        {1023, "1023.0 B"},
        {1023.96, "1024.0 B"},
        {1024, "1.0 KB"},
        {1280, "1.2 KB"}, // exactly 1.25: ties go to the even tenth
        {1536, "1.5 KB"},
        {1792, "1.8 KB"}, // exactly 1.75
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {std::pow(KiB, 3), "1.0 GB"},
        {5 * std::pow(KiB, 4), "5.0 TB"},
        {std::pow(KiB, 5), "1.0 PB"},
        {std::pow(KiB, 6), "1024.0 PB"},
        {-5, "-5.0 B"},
        {0.35, "0.3 B"}, // held a little below 0.35
        {0.05, "0.1 B"}, // held a little above 0.05
        {700 * MiB, "700.0 MB"},
        {1.5 * KiB * MiB, "1.5 GB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.input));
        // The expected text is dereferenced, so each row of this table must have one.
        EXPECT_EQ(human_size(c.input), *c.expected);
    }
}

// The sign is tested before rounding: 0.04 is positive and gives a text, though it shows as 0.0.
TEST(FormatSpeed, GivesNothingUnlessPositive) {
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {0, std::nullopt},
        {-1, std::nullopt},
        {0.04, "0.0 B/s"},
        {512, "512.0 B/s"},
        {1023.96, "1024.0 B/s"},
        {1024, "1.0 KB/s"},
        {2621440, "2.5 MB/s"},
        {std::pow(KiB, 5), "1.0 PB/s"},
        {std::pow(KiB, 6), "1024.0 PB/s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.input));
        EXPECT_EQ(format_speed(c.input), c.expected);
    }
}

// Parts are cut, never rounded up: 3659 seconds are one hour and 59 seconds, which leaves 0 whole
// minutes and gives 1h 00m.
TEST(FormatEta, CutsSecondsOffAndDropsThemFromHours) {
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {0, std::nullopt},
        {-3, std::nullopt},
        {0.5, "0s"},
        {1.99, "1s"},
        {59.9, "59s"},
        {60, "1m 00s"},
        {65, "1m 05s"},
        {201, "3m 21s"},
        {334.4, "5m 34s"},
        {3599.99, "59m 59s"},
        {3600, "1h 00m"},
        {3659, "1h 00m"},
        {3725, "1h 02m"},
        {3900, "1h 05m"},
        {86400, "24h 00m"},
        {360000, "100h 00m"},
        {std::numeric_limits<double>::infinity(), std::nullopt}, // no speed yet: no time at all
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.input));
        EXPECT_EQ(format_eta(c.input), c.expected);
    }
}

TEST(FormatEta, SurvivesTimesBeyondAnyClock) {
    // A speed close to zero gives an enormous time left; it must still be a text.
    const auto text = format_eta(1e300);
    // 1e300 fits no integer type, and converting such a double to one is undefined in C++. The
    // ending m shows that the form with hours and minutes was used.
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->ends_with("m"));
}

TEST(Formatters, KeepTheFullStopUnderACommaLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string that the pointer
    // leads to.
    const std::string saved = previous ? previous : "C";
    bool found = false;
    for (const char* name : {"cs_CZ.UTF-8", "cs_CZ.utf8", "de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8@comma"})
        if (std::setlocale(LC_ALL, name)) {
            found = true;
            break;
        }
    if (!found || std::localeconv()->decimal_point[0] != ',')
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    EXPECT_EQ(format_speed(2621440), "2.5 MB/s");
    EXPECT_EQ(human_size(1536), "1.5 KB");
    std::setlocale(LC_ALL, saved.c_str());
}

} // namespace
