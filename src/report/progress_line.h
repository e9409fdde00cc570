#pragma once

#include <cstddef>
#include <string>

#include "sync/progress_message.h"

// The progress line of a terminal, at most `width` columns: a bar drawn in characters and the percentage
// where the message has a total, the figures of progress_text, and `file`, the file being fetched ("[####--]
// 15 %  30.6 MB / 193.7 MB – 2.5 MB/s zbývá ~ 38s  Data/pack.pak"). What does not fit is left out whole, so
// that no figure is ever cut nor parted from its unit: the bytes done come first, then, each while the line
// still fits with it, the total, the percentage, the time left, the speed, a bar of 10 characters and the
// file's name (shortened from its start to no fewer than 10 columns); the bar grows into the room left.
std::string progress_line(const ProgressMessage& message, const std::string& file, std::size_t width);
