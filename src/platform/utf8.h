#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The length of the longest well-formed UTF-8 start of `text`: no stray or missing continuation bytes, no
// overlong form, no surrogate and nothing above U+10FFFF.
std::size_t utf8_prefix_length(std::string_view text);

// True when all of `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD, so that it can go wherever UTF-8 is required
// (a JSON line, a window's text). Well-formed text comes back unchanged.
std::string valid_utf8(std::string_view text);

// The length of well-formed UTF-8 `text` in UTF-16 code units, the unit of Windows' name limits.
std::size_t utf16_length(std::string_view text);

// At most `limit` characters of `text`, cut at a character boundary, with "..." added when it was cut.
std::string utf8_excerpt(std::string_view text, std::size_t limit);

// UTF-8 `text` as a console program reads a file: on Windows in the system's OEM code page (852 on Czech
// Windows), no value when a character has no form there; elsewhere unchanged.
std::optional<std::string> in_console_code_page(std::string_view text);

// UTF-8 `text` in capitals the way Windows compares file names: every character of the Basic Multilingual
// Plane through the system's simple upper-case mapping, the others as they are. Two names are one file on
// Windows when their capitals are equal ("Č.dat" and "č.dat"). Off Windows, the C.UTF-8 locale's mapping
// stands in for the system's, so that a manifest can be checked for Windows anywhere.
std::string windows_name_capitals(std::string_view text);
