#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The four kinds of report a sync run sends.
enum class MessageKind { status, progress, error, done };

// The name of a kind where it is written out ("status", "progress", "error", "done"), as in qel_sync's JSON
// lines.
const char* kind_name(MessageKind kind);

// One report of a sync run to the window: a kind and the values of that kind. A message is a plain value;
// once put into the queue nobody changes it. Its text is always well-formed UTF-8, whatever bytes a server
// or a file name brought into it, and shows no address's user-info (a password in a mirror's or the
// manifest's address), whatever text a lower layer put it in.
struct ProgressMessage {
    MessageKind kind = MessageKind::status;
    std::string text;                       // status: the status line; error: the failure text
    std::optional<std::int64_t> downloaded; // progress: bytes done in the run
    std::optional<std::int64_t> total;      // progress: bytes of the whole run
    std::optional<double> speed;            // progress: bytes per second
    std::optional<double> eta;              // progress: seconds left
    bool success = false;                   // done
    bool retry = false;                     // status: an attempt failed and the file is tried again
    bool failure = false; // status: something failed that the run goes on without (a dropped file left)
    bool summary = false; // status: what the whole run comes to (a dry run's last line)
    // status: the path of the file whose attempt begins, as the manifest lists it; the file's end has a
    // status of its own. Empty for every other status.
    std::string attempt_of;

    static ProgressMessage status(std::string line) {
        return with_text(MessageKind::status, std::move(line));
    }
    // The status of a failed attempt that will be tried again after the pause.
    static ProgressMessage retry_status(std::string line) {
        ProgressMessage message = with_text(MessageKind::status, std::move(line));
        message.retry = true;
        return message;
    }
    // The status of an attempt at `path`'s file, as it begins.
    static ProgressMessage attempt_status(std::string line, std::string path);
    // The status of a failure the run goes on past without retrying.
    static ProgressMessage failure_status(std::string line) {
        ProgressMessage message = with_text(MessageKind::status, std::move(line));
        message.failure = true;
        return message;
    }
    // The status that sums up a whole run.
    static ProgressMessage summary_status(std::string line) {
        ProgressMessage message = with_text(MessageKind::status, std::move(line));
        message.summary = true;
        return message;
    }
    static ProgressMessage error(std::string err_text) {
        return with_text(MessageKind::error, std::move(err_text));
    }
    static ProgressMessage done(bool succeeded) {
        ProgressMessage message;
        message.kind = MessageKind::done;
        message.success = succeeded;
        return message;
    }
    static ProgressMessage progress(std::optional<std::int64_t> bytes_done,
                                    std::optional<std::int64_t> bytes_total,
                                    std::optional<double> bytes_per_second = {},
                                    std::optional<double> seconds_left = {}) {
        ProgressMessage message;
        message.kind = MessageKind::progress;
        message.downloaded = bytes_done;
        message.total = bytes_total;
        message.speed = bytes_per_second;
        message.eta = seconds_left;
        return message;
    }

    bool operator==(const ProgressMessage&) const = default;

private:
    static ProgressMessage with_text(MessageKind kind, std::string value);
};
