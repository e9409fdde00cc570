// Times of a manifest's "expires": RFC 3339 read into seconds, and shown as a Czech reader writes them.

#include <gtest/gtest.h>

#include "manifest/utc_time.h"

namespace {

TEST(Rfc3339, ReadsUtcAndOffsetTimes) {
    const struct {
        const char* text;
        std::int64_t seconds;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2027-01-31T00:00:00Z", 1801353600},
        {"2027-01-31t00:00:00z", 1801353600},
        {"2027-01-31T01:00:00+01:00", 1801353600},
        {"2027-01-30T22:30:00-01:30", 1801353600},
        {"2027-01-31T00:00:00.999Z", 1801353600}, // a fraction of a second is dropped
        {"2028-02-29T12:00:00Z", 1835438400},     // a leap day
        {"2016-12-31T23:59:60Z", 1483228800},     // a leap second: the next second's start
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_rfc3339(c.text), c.seconds);
    }
}

TEST(Rfc3339, RefusesAnythingElse) {
    for (const char* text :
         {"", "2027-01-31", "2027-01-31T00:00:00", "2027-01-31 00:00:00Z", "2027-1-31T00:00:00Z",
          "2027-02-29T00:00:00Z", "2027-13-01T00:00:00Z", "2027-01-31T24:00:00Z", "2027-01-31T00:60:00Z",
          "2027-01-31T00:00:00.Z", "2027-01-31T00:00:00+0100", "2027-01-31T00:00:00+24:00",
          "2027-01-31T00:00:00Z ", " 2027-01-31T00:00:00Z", "+2027-01-31T00:00:00Z"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_rfc3339(text), std::nullopt);
    }
}

TEST(CzechUtcTime, WritesDayMonthYearAndTheTimeInUtc) {
    EXPECT_EQ(czech_utc_time(1801353600), "31. 1. 2027 00:00:00 UTC");
    EXPECT_EQ(czech_utc_time(1835438400 + 3723), "29. 2. 2028 13:02:03 UTC");
    EXPECT_EQ(czech_utc_time(0), "1. 1. 1970 00:00:00 UTC");
}

} // namespace
