/*
 * Turns a progress message into one line of JSON, an array that starts with the name of the
 * message's kind.
 */
#include "report/json_line.h"

#include <nlohmann/json.hpp>

namespace {

nlohmann::json optional_value(const auto& value) {
    return value ? nlohmann::json(*value) : nlohmann::json();
}

} // namespace

std::string json_line(const ProgressMessage& message) {
    const char* kind = kind_name(message.kind);
    nlohmann::json line;
    switch (message.kind) {
    case MessageKind::status:
    case MessageKind::error:
        line = {kind, message.text};
        break;
    case MessageKind::progress:
        line = {kind, optional_value(message.downloaded), optional_value(message.total),
                optional_value(message.speed), optional_value(message.eta)};
        break;
    case MessageKind::done:
        line = {kind, message.success};
        break;
    }
    // dump() escapes line breaks inside strings, so the only raw one ends the line; it throws on
    // text that is not UTF-8.
    return line.dump() + "\n";
}
