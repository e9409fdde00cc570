/*
 * Builds the reports that carry text, passing each text through one private step that repairs its
 * UTF-8 and then strips user-info.
 */
#include "sync/progress_message.h"

#include "net/http_client.h"
#include "platform/utf8.h"

const char* kind_name(MessageKind kind) {
    switch (kind) {
    case MessageKind::status:
        return "status";
    case MessageKind::progress:
        return "progress";
    case MessageKind::error:
        return "error";
    case MessageKind::done:
        return "done";
    }
    return "?"; // not reached: every kind is named above
}

ProgressMessage ProgressMessage::with_text(MessageKind kind, std::string value) {
    // Repair comes first, so without_user_info is handed well-formed text.
    if (!is_utf8(value))
        value = valid_utf8(value);
    ProgressMessage message;
    message.kind = kind;
    message.text = without_user_info(value);
    return message;
}

ProgressMessage ProgressMessage::attempt_status(std::string line, std::string path) {
    ProgressMessage message = with_text(MessageKind::status, std::move(line));
    // The second message is built only for its cleaned text, so attempt_of can differ from the
    // path passed in.
    message.attempt_of = with_text(MessageKind::status, std::move(path)).text;
    return message;
}
