#pragma once

#include <string>

#include <nlohmann/json.hpp>

// What a manifest made by a tool holds, for the operator in one line: its files and their bytes (as
// human_size shows them), the files listed with chunks, the sequence and the expiry ("nikdy" for none).
std::string manifest_summary(const nlohmann::ordered_json& manifest);
