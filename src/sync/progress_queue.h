#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "sync/progress_message.h"

// The unbounded first-in-first-out queue between the sync worker (the only producer) and the window's pump
// (the only consumer). Neither side ever waits for the other.
class ProgressQueue {
public:
    // Adds a message at the tail; never blocks and never drops a message.
    void put(ProgressMessage message);

    // The oldest message, or no value when the queue is empty; never blocks.
    std::optional<ProgressMessage> take();

private:
    std::mutex mutex;
    std::deque<ProgressMessage> messages;
};

// Runs the steps of a run that report to `queue`, and ends what they reported with ("done", true), or with
// ("error", the failure's text) and ("done", false): a run lets no failure escape.
void run_to_its_end(ProgressQueue& queue, const std::function<void()>& steps);
