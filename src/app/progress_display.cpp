#include "app/progress_display.h"

#include <algorithm>
#include <optional>

#include "platform/format.h"
#include "report/progress_text.h"

namespace {

constexpr double FULL = 100;

std::optional<double> as_double(std::optional<std::int64_t> bytes) {
    return bytes ? std::optional<double>(static_cast<double>(*bytes)) : std::nullopt;
}

} // namespace

void show_progress(const ProgressMessage& message, ProgressShown& shown) {
    shown.maximum = FULL;
    if (message.total && *message.total > 0 && message.downloaded) {
        // Neither held at 100 nor smoothed: a value above the maximum draws full, and a retried file may
        // move the bar back.
        shown.value = static_cast<double>(*message.downloaded) / static_cast<double>(*message.total) * FULL;
    } else {
        // Without a total there is nothing to divide by: every message moves the bar a step, up to full.
        shown.value = std::min(shown.value + 1, FULL);
    }
    shown.label = QString::fromStdString(progress_text(message));
    shown.description = QString::fromStdString("Staženo " + human_size(as_double(message.downloaded)) +
                                               " z " + human_size(as_double(message.total)));
}
