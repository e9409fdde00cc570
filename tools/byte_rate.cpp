/*
 * Turns the text of a rate option into whole bytes per second in one pass from left to right:
 * digits, an optional fraction, an optional unit. The index i marks how far the text was
 * understood, and a single test at the end refuses what is malformed, left over or out of range.
 */
#include "byte_rate.h"

#include <cctype>
#include <cmath>

#include "command_line.h"

namespace {

// Bytes per second: more is surely a mistake, and less than one byte, but for 0, is none.
constexpr double MOST = 1024.0 * 1024 * 1024 * 1024 * 1024;

bool is_digit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

} // namespace

std::uint64_t read_byte_rate(const std::string& option, const std::string& value) {
    std::size_t i = 0;
    double number = 0;
    while (i < value.size() && is_digit(value[i]))
        number = number * 10 + (value[i++] - '0');
    bool valid = i > 0;
    if (valid && i < value.size() && value[i] == '.') {
        ++i;
        // At least one digit must follow the stop, so "5." is refused.
        valid = i < value.size() && is_digit(value[i]);
        for (double place = 0.1; i < value.size() && is_digit(value[i]); place /= 10)
            number += (value[i++] - '0') * place;
    }
    if (valid && i < value.size()) {
        switch (value[i++]) {
        case 'K':
        case 'k':
            number *= 1024;
            break;
        case 'M':
        case 'm':
            number *= 1024.0 * 1024;
            break;
        case 'G':
        case 'g':
            number *= 1024.0 * 1024 * 1024;
            break;
        default:
            valid = false;
        }
    }
    // In "2MB" i stops at 2 of 3 characters. The range is tested after the unit is applied, so
    // "0.5" is refused while "0.5K" gives 512.
    if (!valid || i != value.size() || number > MOST || (number > 0 && number < 1))
        throw UsageError{option +
                         " čeká počet bajtů za sekundu, třeba 500K nebo 2M (K = 1024 B, M = 1024 K), ne '" +
                         value + "'"};
    return static_cast<std::uint64_t>(std::llround(number));
}
