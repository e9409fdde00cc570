// Which release folders a publication removes, and which names are release folders at all.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "publish/old_releases.h"

namespace {

using std::chrono::hours;
using Time = std::filesystem::file_time_type;

// A release folder's name is the plain decimal form of a number from 1 to the largest 64-bit
// value. A sign, a blank, a leading zero or a letter after the digits gives an empty optional, so
// a folder such as "other" or "0100" is not taken for a release.
TEST(ReleaseNumber, TakesOnlyTheNamesAPublicationGives) {
    const struct {
        const char* name;
        std::optional<std::uint64_t> number;
    } cases[] = {
        {"1767000000", 1767000000},
        {"1", 1},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt}, // beyond 64 bits
        {"0", std::nullopt},
        {"0100", std::nullopt},
        {"", std::nullopt},
        {"12a", std::nullopt},
        {"+12", std::nullopt},
        {" 12", std::nullopt},
        {"other", std::nullopt},
        {".12.tmp", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(release_number(c.name), c.number);
    }
    // An unfinished release is the number between a leading dot and ".tmp". Both marks must be
    // there, and the number follows the rule above: ".0.tmp" fails as "0" does.
    EXPECT_EQ(unfinished_release_number(".1767000000.tmp"), 1767000000u);
    for (const char* name :
         {"1767000000", ".1767000000", "1767000000.tmp", "..tmp", ".0.tmp", ".a.tmp", ".1.tmp.x"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(unfinished_release_number(name), std::nullopt);
    }
}

// A folder's age is judged by its successor. With 30 just replaced by 40, folder 10 goes because
// 20 is 25 hours old, past the 24 allowed; 20 stays because 30 is 1 hour old.
TEST(ReleasesToRemove, KeepsAReleaseUntilTheNextHasBeenOutForTheGracePeriod) {
    const Time now = Time::clock::now();
    // Ages count from the same `now` that is passed in, so the time the test takes cannot move a
    // folder across the limit.
    const auto ago = [&](int h) { return now - hours(h); };
    const struct {
        const char* name;
        std::vector<ReleaseFolder> folders;
        std::uint64_t previous;
        std::uint64_t current;
        std::vector<std::uint64_t> removed;
    } cases[] = {
        {"the first release", {{10, now}}, 0, 10, {}},
        {"the release just replaced stays, however old", {{10, ago(1000)}, {20, now}}, 10, 20, {}},
        {"gone once its successor is older than the period",
         {{10, ago(100)}, {20, ago(25)}, {30, ago(1)}, {40, now}},
         30,
         40,
         {10}},
        {"kept while its successor is younger", {{10, ago(100)}, {20, ago(23)}, {30, now}}, 20, 30, {}},
        {"the order of the listing does not matter",
         {{30, ago(1)}, {10, ago(100)}, {40, now}, {20, ago(25)}},
         30,
         40,
         {10}},
        {"a gap in the numbers: the next folder that is there",
         {{5, ago(300)}, {7, ago(30)}, {12, now}},
         9,
         12,
         {5}},
        {"folders never announced go at once",
         {{10, ago(2)}, {15, ago(200)}, {25, now}, {30, ago(3)}},
         10,
         20,
         {15, 25, 30}},
        {"the new release counts as published now, whatever its folder says",
         {{10, ago(100)}, {20, ago(100)}},
         10,
         20,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Vectors are compared in order, so the numbers must come as 15, 25, 30.
        EXPECT_EQ(releases_to_remove(c.folders, c.previous, c.current, now, hours(24)), c.removed);
    }
    // With no hours to keep, only the release just replaced stays beside the new one.
    EXPECT_EQ(releases_to_remove({{10, ago(2)}, {20, ago(1)}, {30, now}}, 20, 30, now, hours(0)),
              (std::vector<std::uint64_t>{10}));
}

} // namespace
