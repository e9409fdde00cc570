#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/published_game.h"
#include "support/temp_dir.h"
#include "sync/progress_message.h"
#include "sync/progress_queue.h"

// A manifest entry of `content` with its chunks listed, as qel_manifest writes it.
nlohmann::json chunked_entry_for(const std::string& path, const std::string& content);

// Every message in the queue, oldest first.
std::vector<ProgressMessage> drain(ProgressQueue& queue);

// The messages a running worker puts, taken as they come until `wanted` (or the run's "done", whichever
// comes first); throws after a minute without it.
std::vector<ProgressMessage> take_until(ProgressQueue& queue, const ProgressMessage& wanted);

// A message as one short line, for readable comparisons: "status: ...", "retry: ..." (the status of a failed
// attempt), "progress: 5/10 speed=.. eta=..", "error: ...", "done: true".
std::string describe(const ProgressMessage& message);
std::vector<std::string> describe(const std::vector<ProgressMessage>& messages);
