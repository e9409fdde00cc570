/*
 * Turns RFC 3339 text into seconds since 1970 and such seconds into Czech text, both through the
 * calendar types of std::chrono. The reader walks the text once with a shared position, which its
 * two helpers move forward only on success. The date, the time of day and leftover text are
 * checked at the end, before the date is converted.
 */
#include "manifest/utc_time.h"

#include <chrono>
#include <cstdio>

namespace {

// Reads `count` decimal digits at `at` and moves past them.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t count) {
    if (at + count > text.size())
        return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    at += count;
    return value;
}

bool skip(std::string_view text, std::size_t& at, std::string_view one_of) {
    if (at >= text.size() || one_of.find(text[at]) == std::string_view::npos)
        return false;
    ++at;
    return true;
}

} // namespace

std::optional<std::int64_t> read_rfc3339(std::string_view text) {
    using namespace std::chrono;
    std::size_t at = 0;
    // The steps run on after a mismatch and are judged together below; each helper checks the
    // length itself, so a short text is not read past its end.
    const auto y = digits(text, at, 4);
    const bool date_dash = skip(text, at, "-");
    const auto mo = digits(text, at, 2);
    const bool day_dash = skip(text, at, "-");
    const auto d = digits(text, at, 2);
    const bool t = skip(text, at, "Tt");
    const auto h = digits(text, at, 2);
    const bool colon1 = skip(text, at, ":");
    const auto mi = digits(text, at, 2);
    const bool colon2 = skip(text, at, ":");
    const auto s = digits(text, at, 2);
    if (!y || !date_dash || !mo || !day_dash || !d || !t || !h || !colon1 || !mi || !colon2 || !s)
        return std::nullopt;
    if (skip(text, at, ".")) {
        const std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        if (at == start)
            return std::nullopt;
    }
    int offset_minutes = 0;
    if (!skip(text, at, "Zz")) {
        if (at >= text.size() || (text[at] != '+' && text[at] != '-'))
            return std::nullopt;
        const int sign = text[at++] == '-' ? -1 : 1;
        const auto oh = digits(text, at, 2);
        const bool colon = skip(text, at, ":");
        const auto om = digits(text, at, 2);
        if (!oh || !colon || !om || *oh > 23 || *om > 59)
            return std::nullopt;
        // The sign covers hours and minutes alike: "-05:30" gives -330.
        offset_minutes = sign * (*oh * 60 + *om);
    }
    // A leap second (":60") is taken as the next second's start.
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    // ok() refuses dates such as 30 February, which sys_days would carry over into March.
    if (at != text.size() || !date.ok() || *h > 23 || *mi > 59 || *s > 60)
        return std::nullopt;
    const auto local = sys_days{date} + hours{*h} + minutes{*mi} + seconds{*s};
    // Local time is UTC plus the offset, so the offset is subtracted: 01:00 at +01:00 is 00:00
    // UTC.
    return (local - minutes{offset_minutes}).time_since_epoch().count();
}

std::string czech_utc_time(std::int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds time{std::chrono::seconds{seconds}};
    // Rounds down, also before 1970: -1 gives 31. 12. 1969 23:59:59, where a cast, rounding
    // towards zero, would lead to 1. 1. 1970 00:00:01.
    const sys_days day_start = floor<days>(time);
    const year_month_day date{day_start};
    const hh_mm_ss clock{time - day_start};
    char text[64];
    std::snprintf(text, sizeof text, "%u. %u. %d %02d:%02d:%02d UTC", static_cast<unsigned>(date.day()),
                  static_cast<unsigned>(date.month()), static_cast<int>(date.year()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}
