#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/chunker.h"
#include "support/published_game.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "sync/progress_message.h"
#include "sync/progress_queue.h"
#include "sync/settings.h"

// Sync runs against the in-process test server, and their messages as text.

// Settings that take a run to `server` (loopback only): its manifest and its CA, `http_timeout` on every
// wait, and a pause between attempts that announces the usual 5 s but waits for nothing.
SyncSettings settings_for(const TestServer& server, double http_timeout = 5);

// True when the owner may execute the file at `path`.
bool is_executable(const std::filesystem::path& path);

// The first bytes of a native program (an ELF header), then `rest`.
std::string native_program(const std::string& rest);

// One run into `folder` with `settings` on this thread; its messages described.
std::vector<std::string> run_sync(const std::filesystem::path& folder, const SyncSettings& settings);

// A manifest entry of `content` with its chunks listed, as qel_manifest writes it, cut by `parameters`.
nlohmann::json chunked_entry_for(const std::string& path, const std::string& content,
                                 const ChunkParameters& parameters = DEFAULT_CHUNKING);

// Every message in the queue, oldest first.
std::vector<ProgressMessage> drain(ProgressQueue& queue);

// The messages a running worker puts, taken as they come until `wanted` (or the run's "done", whichever
// comes first); throws after a minute without it.
std::vector<ProgressMessage> take_until(ProgressQueue& queue, const ProgressMessage& wanted);

// A message as one short line, for readable comparisons: "status: ...", "retry: ..." (the status of a failed
// attempt), "progress: 5/10 speed=.. eta=..", "error: ...", "done: true".
std::string describe(const ProgressMessage& message);
std::vector<std::string> describe(const std::vector<ProgressMessage>& messages);
