#pragma once

#include <optional>
#include <string>

// Texts of the progress label. Sizes and speeds step up by 1024 and show one decimal with a full stop,
// whatever the user's locale.

// "0 B" for no value; otherwise the count in the largest unit it reaches, "B" to "PB" ("1.5 KB", "-5.0 B").
std::string human_size(std::optional<double> bytes);

// Like human_size with "/s" ("2.5 MB/s"); no text for no value, zero or a negative speed.
std::optional<std::string> format_speed(std::optional<double> bytes_per_second);

// The time left as "1h 02m", "3m 21s" or "59s" (seconds cut off, not rounded); no text for no value,
// zero or a negative time.
std::optional<std::string> format_eta(std::optional<double> seconds);
