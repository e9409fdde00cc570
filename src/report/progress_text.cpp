/*
 * Puts units on the numbers of a progress message and joins the figures into one text;
 * progress_line builds its line from the same figures.
 */
#include "report/progress_text.h"

#include "platform/format.h"

namespace {

std::optional<double> as_double(std::optional<std::int64_t> bytes) {
    if (!bytes)
        return std::nullopt;
    return static_cast<double>(*bytes);
}

} // namespace

ProgressFigures progress_figures(const ProgressMessage& message) {
    ProgressFigures figures{human_size(as_double(message.downloaded)), human_size(as_double(message.total)),
                            format_speed(message.speed), std::nullopt};
    if (const std::optional<std::string> eta = format_eta(message.eta))
        figures.time_left = "zbývá ~ " + *eta;
    return figures;
}

std::string progress_text(const ProgressMessage& message) {
    const ProgressFigures figures = progress_figures(message);
    std::string text = figures.done + " / " + figures.total;
    std::string extras = figures.speed.value_or("");
    if (figures.time_left) {
        // The space only parts the speed from the time left: without a speed the text reads "5.0
        // MB / 100.0 MB – zbývá ~ 38s".
        if (!extras.empty())
            extras += ' ';
        extras += *figures.time_left;
    }
    if (!extras.empty()) {
        text += " – ";
        text += extras;
    }
    return text;
}
