/*
 * Hands messages from one thread to another in order; put and take each hold the same mutex
 * throughout.
 */
#include "sync/progress_queue.h"

void ProgressQueue::put(ProgressMessage message) {
    std::lock_guard lock(mutex);
    messages.push_back(std::move(message));
}

std::optional<ProgressMessage> ProgressQueue::take() {
    std::lock_guard lock(mutex);
    if (messages.empty())
        return std::nullopt;
    ProgressMessage message = std::move(messages.front());
    messages.pop_front();
    return message;
}
