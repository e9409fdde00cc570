#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "sync/progress_message.h"
#include "sync/progress_queue.h"

// Lower-case hexadecimal SHA-1 of `data`.
std::string sha1_of(const std::string& data);

// A manifest entry with path, size and digest of `content`.
nlohmann::json entry_for(const std::string& path, const std::string& content);

// Every message in the queue, oldest first.
std::vector<ProgressMessage> drain(ProgressQueue& queue);

// A message as one short line, for readable comparisons: "status: ...", "progress: 5/10 speed=.. eta=..",
// "error: ...", "done: true".
std::string describe(const ProgressMessage& message);
std::vector<std::string> describe(const std::vector<ProgressMessage>& messages);
