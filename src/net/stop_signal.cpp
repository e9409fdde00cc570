/*
 * Shares one stop flag between threads under a mutex and wakes paused threads when it is set.
 */
#include "net/stop_signal.h"

#include <chrono>

void StopSignal::request() {
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    changed.notify_all();
}

bool StopSignal::requested() const {
    std::lock_guard lock(mutex);
    return stop;
}

void StopSignal::pause(double seconds) {
    std::unique_lock lock(mutex);
    // The flag is tested before the first wait too, so an earlier request is not missed.
    changed.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stop; });
}
