#include "platform/format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace {

// One decimal, fixed notation, a full stop, and the exact value of the double rounded to the nearest
// tenth, ties to even, as the standard conversion does it whatever the locale.
std::string one_decimal(double value) {
    std::array<char, 400> text; // enough for the largest double in fixed notation
    const auto end =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 1).ptr;
    return std::string(text.data(), end);
}

template <std::size_t N>
std::string on_unit_ladder(double value, const std::array<std::string_view, N>& units) {
    for (std::size_t unit = 0; unit + 1 < N; ++unit) {
        if (value < 1024)
            return one_decimal(value) + " " + std::string(units[unit]);
        value /= 1024;
    }
    return one_decimal(value) + " " + std::string(units[N - 1]);
}

constexpr std::array<std::string_view, 6> SIZE_UNITS{"B", "KB", "MB", "GB", "TB", "PB"};
constexpr std::array<std::string_view, 6> SPEED_UNITS{"B/s", "KB/s", "MB/s", "GB/s", "TB/s", "PB/s"};

std::string two_digits(std::int64_t value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
}

} // namespace

std::string human_size(std::optional<double> bytes) {
    if (!bytes)
        return "0 B";
    return on_unit_ladder(*bytes, SIZE_UNITS);
}

std::optional<std::string> format_speed(std::optional<double> bytes_per_second) {
    if (!bytes_per_second || !(*bytes_per_second > 0))
        return std::nullopt;
    return on_unit_ladder(*bytes_per_second, SPEED_UNITS);
}

std::optional<std::string> format_eta(std::optional<double> seconds) {
    // An endless time (no speed yet) is no time to show.
    if (!seconds || !(*seconds > 0) || std::isinf(*seconds))
        return std::nullopt;
    // Times beyond the 64-bit range of seconds (a speed close to zero) show as that range's end.
    const double whole = std::trunc(*seconds);
    const std::int64_t t = whole < 9.2e18 ? static_cast<std::int64_t>(whole) : INT64_MAX;
    const std::int64_t h = t / 3600;
    const std::int64_t m = t % 3600 / 60;
    const std::int64_t s = t % 60;
    if (h >= 1)
        return std::to_string(h) + "h " + two_digits(m) + "m";
    if (m >= 1)
        return std::to_string(m) + "m " + two_digits(s) + "s";
    return std::to_string(s) + "s";
}
