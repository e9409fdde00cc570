/*
 * Hands messages between threads under a single mutex, and wraps a run so that its outcome follows
 * whatever the steps reported.
 */
#include "sync/progress_queue.h"

#include <exception>

void ProgressQueue::put(ProgressMessage message) {
    std::lock_guard lock(mutex);
    messages.push_back(std::move(message));
}

std::optional<ProgressMessage> ProgressQueue::take() {
    // One lock covers both the empty check and the pop, since front() on an empty deque is
    // undefined.
    std::lock_guard lock(mutex);
    if (messages.empty())
        return std::nullopt;
    ProgressMessage message = std::move(messages.front());
    messages.pop_front();
    return message;
}

void run_to_its_end(ProgressQueue& queue, const std::function<void()>& steps) {
    try {
        steps();
        // A step that throws skips this, leaving the outcome to the handlers.
        queue.put(ProgressMessage::done(true));
    } catch (const std::exception& error) {
        queue.put(ProgressMessage::error(error.what()));
        queue.put(ProgressMessage::done(false));
    } catch (...) {
        queue.put(ProgressMessage::error("Neznámá chyba"));
        queue.put(ProgressMessage::done(false));
    }
}
