/*
 * Checks, repairs, measures, shortens and converts UTF-8 text, keeping nothing between calls but
 * one cached locale. sequence_length judges a single sequence; the prefix, the check and the
 * repair are loops over it. Measuring and shortening only look for bytes that begin a character,
 * so they do not validate. On Windows, capitals and console text go through UTF-16 and the
 * system's calls; elsewhere capitals are made by decoding, mapping and encoding one character at a
 * time, and console text is returned as it came.
 */
#include "platform/utf8.h"

#include <optional>

#ifdef _WIN32
#include <windows.h>
#else
#include <clocale>
#include <cwctype>

#include <locale.h>
#endif

namespace {

// The length of the well-formed sequence at the start of `text`, or no value when it is ill-formed.
std::optional<std::size_t> sequence_length(std::string_view text) {
    // Callers must pass at least one byte: the first is read before any check of the size.
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length;
    char32_t minimum;
    char32_t code;
    if (lead < 0x80)
        return 1;
    // The high bits of the first byte give the length, and the bits below them begin the code
    // point. A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up matches none of the masks
    // and is ill-formed as a lead.
    if ((lead & 0xE0) == 0xC0)
        length = 2, minimum = 0x80, code = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0)
        length = 3, minimum = 0x800, code = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0)
        length = 4, minimum = 0x10000, code = lead & 0x07;
    else
        return std::nullopt;
    // Keeps the loop below inside the text; a sequence cut off by the end of the text is
    // ill-formed.
    if (text.size() < length)
        return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[k]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        code = (code << 6) | (next & 0x3F);
    }
    // `minimum` is the smallest code point that needs this many bytes, so a longer spelling of a
    // smaller one is refused: C0 80 decodes to 0, which is below 0x80.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    return length;
}

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

#ifndef _WIN32
// Checks nothing itself: `sequence` must be exactly one sequence that sequence_length accepted,
// because its size alone decides how the lead byte is read.
char32_t decode(std::string_view sequence) {
    const auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1)
        return lead;
    // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four.
    char32_t code = lead & (0x7F >> sequence.size());
    for (std::size_t k = 1; k < sequence.size(); ++k)
        code = (code << 6) | (static_cast<unsigned char>(sequence[k]) & 0x3F);
    return code;
}

// Appends the shortest form, the reverse of decode: U+010D gives 0xC0 | 4 and 0x80 | 0x0D, the
// bytes C4 8D.
void encode(char32_t code, std::string& out) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The locale whose upper-case table stands in for Windows'; whatever the process's own locale is.
locale_t unicode_locale() {
    // Opened on the first call and kept for the life of the process. The second spelling is tried
    // when the system does not know the first; if both fail, the null result is kept too and
    // capital falls back to ASCII.
    static const locale_t locale = [] {
        locale_t made = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
        return made ? made : ::newlocale(LC_CTYPE_MASK, "C.utf8", locale_t{});
    }();
    return locale;
}

char32_t capital(char32_t code) {
    if (code >= 0x10000)
        return code; // Windows' table has the Basic Multilingual Plane only
    if (const locale_t locale = unicode_locale())
        return static_cast<char32_t>(::towupper_l(static_cast<wint_t>(code), locale));
    // Without the locale only a to z change; every other character stays as it is.
    return code >= 'a' && code <= 'z' ? code - 'a' + 'A' : code;
}
#endif

} // namespace

std::size_t utf8_prefix_length(std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const std::optional<std::size_t> length = sequence_length(text.substr(done));
        if (!length)
            break;
        done += *length;
    }
    // Either the whole size or the offset of the first ill-formed sequence: "ab", a byte FF and
    // "c" give 2.
    return done;
}

bool is_utf8(std::string_view text) {
    return utf8_prefix_length(text) == text.size();
}

std::string valid_utf8(std::string_view text) {
    if (is_utf8(text))
        return std::string(text);
    std::string valid;
    // A replacement takes three bytes where the ill-formed byte took one, so the spare 8 bytes
    // cover four of them before the string has to grow.
    valid.reserve(text.size() + 8);
    while (!text.empty()) {
        if (const std::optional<std::size_t> length = sequence_length(text)) {
            valid.append(text.substr(0, *length));
            text.remove_prefix(*length);
        } else {
            // One replacement for the ill-formed byte; the search goes on at the next one.
            valid.append(REPLACEMENT_CHARACTER);
            // Skipping one byte rather than a presumed length keeps well-formed text right behind
            // a broken lead byte. A three-byte sequence that lost its last byte therefore gives
            // two replacements.
            text.remove_prefix(1);
        }
    }
    return valid;
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto value = static_cast<unsigned char>(c);
        // Continuation bytes add nothing, so each character is counted once, at its lead byte: C4
        // 8D is 1 unit, F0 9F 98 80 is 2.
        if ((value & 0xC0) != 0x80)
            units += value >= 0xF0 ? 2 : 1; // a four-byte sequence is a surrogate pair in UTF-16
    }
    return units;
}

std::string utf8_excerpt(std::string_view text, std::size_t limit) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cut comes at the lead byte of the character after the last one allowed, so no
        // sequence is split. With limit 2, "abc" gives "ab...", while "ab" never reaches the cut
        // and comes back whole.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == limit)
            return std::string(text.substr(0, i)) + "...";
    }
    return std::string(text);
}

std::optional<std::string> in_console_code_page(std::string_view text) {
#ifdef _WIN32
    // The conversion call returns 0 for an empty input, which would be taken for a failure below.
    if (text.empty())
        return std::string();
    // With MB_ERR_INVALID_CHARS the measuring call fails on ill-formed UTF-8, so such text ends
    // here without a value.
    const int wide_length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                                  static_cast<int>(text.size()), nullptr, 0);
    if (wide_length <= 0)
        return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), wide_length);
    const UINT code_page = ::GetOEMCP();
    // The text has just been checked as UTF-8 and needs no conversion. The call below would also
    // fail for this code page, which accepts neither that flag nor a pointer to `lost`.
    if (code_page == CP_UTF8)
        return std::string(text);
    // No best-fit replacements ("ř" as "r" would name another folder): a character without its own form
    // makes the whole text unfit.
    BOOL lost = FALSE;
    const int length = ::WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), wide_length,
                                             nullptr, 0, nullptr, &lost);
    if (length <= 0 || lost)
        return std::nullopt;
    std::string converted(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), wide_length, converted.data(), length,
                          nullptr, &lost);
    return converted;
#else
    return std::string(text);
#endif
}

std::string windows_name_capitals(std::string_view text) {
#ifdef _WIN32
    if (text.empty())
        return std::string();
    const int length =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    ::CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    // Capitals are made in place, unit for unit, so `length` still holds for `wide`; the UTF-8
    // size can change and is measured anew.
    const int out_length =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    std::string capitals(static_cast<std::size_t>(out_length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, capitals.data(), out_length, nullptr, nullptr);
    return capitals;
#else
    std::string capitals;
    capitals.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = sequence_length(text).value_or(1);
        // A well-formed sequence of length 1 is below 0x80, so a higher byte here can only come
        // from value_or(1), and decode must not see it.
        if (length == 1 && static_cast<unsigned char>(text[0]) >= 0x80)
            capitals += text[0]; // an ill-formed byte stays as it is
        else
            encode(capital(decode(text.substr(0, length))), capitals);
        text.remove_prefix(length);
    }
    return capitals;
#endif
}
