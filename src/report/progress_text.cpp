/*
 * Builds the text shown for a progress message from separately formatted parts, leaving out a
 * speed or time that has no formatted form.
 */
#include "report/progress_text.h"

#include <optional>

#include "platform/format.h"

namespace {

// Keeps a missing byte count missing, so that human_size can tell it from zero.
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
        // The space is needed only after a speed.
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
