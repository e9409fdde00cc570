#include "sync/progress_message.h"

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
