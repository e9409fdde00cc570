#include "app/progress_display.h"

#include <algorithm>
#include <optional>

#include <QLabel>
#include <QString>

#include "app/fractional_progress_bar.h"
#include "report/progress_text.h"

namespace {

constexpr double FULL = 100;

} // namespace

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
