#include "report/json_line.h"

#include <nlohmann/json.hpp>

namespace {

nlohmann::json optional_value(const auto& value) {
    return value ? nlohmann::json(*value) : nlohmann::json();
}

} // namespace

std::string json_line(const ProgressMessage& message) {
    nlohmann::json line;
    if (message.kind == "progress")
        line = {message.kind, optional_value(message.downloaded), optional_value(message.total),
                optional_value(message.speed), optional_value(message.eta)};
    else if (message.kind == "done")
        line = {message.kind, message.success};
    else
        line = {message.kind, message.text};
    return line.dump() + "\n";
}
