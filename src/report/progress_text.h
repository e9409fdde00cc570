#pragma once

#include <optional>
#include <string>

#include "sync/progress_message.h"

// The text of one "progress" message: "{done} / {total}", then " – " and the speed and the time left where
// the message has them ("5.0 MB / 100.0 MB – 2.5 MB/s zbývá ~ 38s").
std::string progress_text(const ProgressMessage& message);

// The pieces of that text, each a figure with its unit: "5.0 MB", "100.0 MB", "2.5 MB/s", "zbývá ~ 38s".
struct ProgressFigures {
    std::string done;
    std::string total;
    std::optional<std::string> speed;
    std::optional<std::string> time_left;
};
ProgressFigures progress_figures(const ProgressMessage& message);
