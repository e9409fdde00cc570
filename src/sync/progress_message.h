#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/utf8.h"

// One report of a sync run to the window: a kind ("status", "progress", "error" or "done") and the values
// of that kind. A message is a plain value; once put into the queue nobody changes it. Its text is always
// well-formed UTF-8, whatever bytes a server or a file name brought into it.
struct ProgressMessage {
    std::string kind;
    std::string text;                       // "status": the status line; "error": the failure text
    std::optional<std::int64_t> downloaded; // "progress": bytes done in the run
    std::optional<std::int64_t> total;      // "progress": bytes of the whole run
    std::optional<double> speed;            // "progress": bytes per second
    std::optional<double> eta;              // "progress": seconds left
    bool success = false;                   // "done"

    static ProgressMessage status(std::string line) { return with_text("status", std::move(line)); }
    static ProgressMessage error(std::string err_text) { return with_text("error", std::move(err_text)); }
    static ProgressMessage done(bool succeeded) {
        ProgressMessage message;
        message.kind = "done";
        message.success = succeeded;
        return message;
    }
    static ProgressMessage progress(std::optional<std::int64_t> bytes_done,
                                    std::optional<std::int64_t> bytes_total,
                                    std::optional<double> bytes_per_second = {},
                                    std::optional<double> seconds_left = {}) {
        ProgressMessage message;
        message.kind = "progress";
        message.downloaded = bytes_done;
        message.total = bytes_total;
        message.speed = bytes_per_second;
        message.eta = seconds_left;
        return message;
    }

    bool operator==(const ProgressMessage&) const = default;

private:
    static ProgressMessage with_text(const char* kind_name, std::string value) {
        ProgressMessage message;
        message.kind = kind_name;
        message.text = is_utf8(value) ? std::move(value) : valid_utf8(value);
        return message;
    }
};
