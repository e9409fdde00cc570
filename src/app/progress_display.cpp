#include "app/progress_display.h"

#include <algorithm>
#include <optional>

#include <QLabel>
#include <QString>

#include "app/format.h"
#include "app/fractional_progress_bar.h"

namespace {

constexpr double FULL = 100;

std::optional<double> as_double(std::optional<std::int64_t> bytes) {
    if (!bytes)
        return std::nullopt;
    return static_cast<double>(*bytes);
}

} // namespace

std::string progress_text(const ProgressMessage& message) {
    std::string text =
        human_size(as_double(message.downloaded)) + " / " + human_size(as_double(message.total));
    std::string extras;
    if (const std::optional<std::string> speed = format_speed(message.speed))
        extras = *speed;
    if (const std::optional<std::string> eta = format_eta(message.eta)) {
        if (!extras.empty())
            extras += ' ';
        extras += "zbývá ~ ";
        extras += *eta;
    }
    if (!extras.empty()) {
        text += " – ";
        text += extras;
    }
    return text;
}

void show_progress(const ProgressMessage& message, FractionalProgressBar& bar, QLabel& label) {
    bar.set_maximum(FULL);
    if (message.total && *message.total > 0 && message.downloaded) {
        // Neither held at 100 nor smoothed: a value above the maximum draws full, and a retried file may
        // move the bar back.
        bar.set_value(static_cast<double>(*message.downloaded) / static_cast<double>(*message.total) * FULL);
    } else {
        // Without a total there is nothing to divide by: every message moves the bar a step, up to full.
        bar.set_value(std::min(bar.value() + 1, FULL));
    }
    label.setText(QString::fromStdString(progress_text(message)));
}
