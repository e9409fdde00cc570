// Reading a listed size from any JSON value, and from any text: a whole number or a failure with a text.
// A text that reads must hold exactly that number once its blanks, sign and "_" are taken away.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "manifest/manifest_values.h"

namespace {

void check_text(const std::string& text, std::int64_t value) {
    std::string digits;
    bool negative = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            digits += c;
        else if (c == '-')
            negative = true;
        else if (c != '+' && c != '_' && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' &&
                 c != '\v')
            __builtin_trap(); // nothing else may be in a text that reads as a size
    }
    std::int64_t expected = 0;
    const std::string number = (negative ? "-" : "") + digits;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), expected);
    if (error != std::errc() || end != number.data() + number.size() || expected != value)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        const nlohmann::json value = nlohmann::json::parse(bytes);
        try {
            read_size(value);
        } catch (const std::runtime_error&) {
        }
    } catch (const nlohmann::json::exception&) {
    }
    try {
        const nlohmann::json text = bytes; // throws only when it is no UTF-8, as a manifest's text never is
        try {
            check_text(bytes, read_size(text));
        } catch (const std::runtime_error&) {
        }
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
