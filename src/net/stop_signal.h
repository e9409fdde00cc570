#pragma once

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>

// A request from another thread to stop a run early (qel_sync's Ctrl-C). The run then ends the transfers in
// flight within a moment, keeps every file it has verified, and ends with ("error", text of Stopped).
class StopSignal {
public:
    void request();
    bool requested() const;
    // Pauses the calling thread for up to `seconds`; returns at once when a stop is requested.
    void pause(double seconds);

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
};

// A run ended by a StopSignal; its text says so, and how much of the game was left to fetch.
class Stopped : public std::runtime_error {
public:
    explicit Stopped(const std::string& text = "Zastaveno.") : std::runtime_error(text) {}
};
