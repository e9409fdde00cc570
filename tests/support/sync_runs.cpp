/*
 * Sets up sync runs against the test server and turns their progress messages into short text that
 * tests can compare. A run either happens on the calling thread, after which its queue is drained,
 * or on a worker whose messages are polled as they arrive. Both ways yield message lists in queue
 * order, which describe() renders one line each.
 */
#include "support/sync_runs.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "manifest/chunker.h"
#include "sync/download_thread.h"

SyncSettings settings_for(const TestServer& server, double http_timeout) {
    SyncSettings settings;
    settings.manifest_urls = {server.url(MANIFEST_PATH)};
    settings.ca_file = server.ca_file();
    settings.http_timeout = http_timeout;
    // Replaces the pause between attempts with nothing, so tests of repeated failures take no real
    // time.
    settings.sleep = [](double) {};
    return settings;
}

bool is_executable(const std::filesystem::path& path) {
    return (std::filesystem::status(path).permissions() & std::filesystem::perms::owner_exec) !=
           std::filesystem::perms::none;
}

std::string native_program(const std::string& rest) {
    // The literal is split because a hex escape swallows all hex digits after it, and the E of
    // "ELF" is one. The length 7 counts 0x7f, the three letters and the three bytes after them.
    return std::string("\x7f"
                       "ELF\x02\x01\x01",
                       7) +
           rest;
}

// run() is called directly, not on a thread of its own, so it has returned before the queue is
// drained.
std::vector<std::string> run_sync(const std::filesystem::path& folder, const SyncSettings& settings) {
    auto queue = std::make_shared<ProgressQueue>();
    DownloadThread(folder.string(), queue, settings).run();
    return describe(drain(*queue));
}

// Walks the content with a running offset: lengths 3 and 4 hash bytes 0 to 2 and 3 to 6, listed as
// "3:" and "4:" followed by their digests. The lengths come from the program's own chunker, the
// digests from the test's SHA-1.
nlohmann::json chunked_entry_for(const std::string& path, const std::string& content,
                                 const ChunkParameters& parameters) {
    nlohmann::json list = nlohmann::json::array();
    std::size_t at = 0;
    for (const std::uint32_t length : chunk_lengths(content, parameters)) {
        list.push_back(std::to_string(length) + ":" + sha1_of(content.substr(at, length)));
        at += length;
    }
    nlohmann::json entry = entry_for(path, content);
    entry["chunks"] = {{"rule", CHUNKING_RULE},
                       {"min", parameters.min_size},
                       {"avg", parameters.average_size},
                       {"max", parameters.max_size},
                       {"list", list}};
    return entry;
}

// Stops at the first moment the queue is empty, so a worker that is still running may add messages
// after this returns.
std::vector<ProgressMessage> drain(ProgressQueue& queue) {
    std::vector<ProgressMessage> messages;
    while (auto message = queue.take())
        messages.push_back(std::move(*message));
    return messages;
}

std::vector<ProgressMessage> take_until(ProgressQueue& queue, const ProgressMessage& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::vector<ProgressMessage> messages;
    // Only the newest message is compared, so the list ends with the one that stopped the wait and
    // later ones stay in the queue. As "done" also stops it, a caller who needs the wanted message
    // must check the last element.
    while (messages.empty() || (messages.back() != wanted && messages.back().kind != MessageKind::done)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the worker did not send " + describe(wanted));
        if (auto message = queue.take())
            messages.push_back(std::move(*message));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return messages;
}

namespace {

// "-" keeps a missing value apart from a real 0.
std::string number(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : "-";
}

std::string number(const std::optional<double>& value) {
    if (!value)
        return "-";
    char text[64];
    // %g drops trailing zeros and keeps six significant digits: 0.5 gives "0.5", 1536.0 gives
    // "1536" and 1234567.0 gives "1.23457e+06".
    std::snprintf(text, sizeof text, "%g", *value);
    return text;
}

} // namespace

std::string describe(const ProgressMessage& message) {
    const std::string kind = kind_name(message.kind);
    switch (message.kind) {
    case MessageKind::progress: {
        std::string text = kind + ": " + number(message.downloaded) + "/" + number(message.total);
        // One known value is enough to print both, so a missing speed with 2 s left reads "
        // speed=- eta=2".
        if (message.speed || message.eta)
            text += " speed=" + number(message.speed) + " eta=" + number(message.eta);
        return text;
    }
    case MessageKind::done:
        return kind + (message.success ? ": true" : ": false");
    case MessageKind::status:
        return (message.retry ? "retry: " : "status: ") + message.text;
    case MessageKind::error:
        break;
    }
    return kind + ": " + message.text;
}

std::vector<std::string> describe(const std::vector<ProgressMessage>& messages) {
    std::vector<std::string> lines;
    for (const ProgressMessage& message : messages)
        lines.push_back(describe(message));
    return lines;
}
