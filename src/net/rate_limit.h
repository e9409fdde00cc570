#pragma once

#include <cstdint>

// A cap on the bytes per second that all the transfers of a client receive together: a budget that fills
// at the rate and that the bytes taken empty. A read is taken whole while the budget is above nothing, so
// the budget may fall below it by one read, which the next reads then wait for: over any stretch longer than
// a few reads the rate holds, however the reads fall. An idle moment saves up at most SAVED_SECONDS of the
// rate, so that the run's own pauses (a file's digest, its rename) do not lower the rate it keeps, and no
// burst after them is longer than that. Times are seconds of a monotonic clock.
class RateLimit {
public:
    static constexpr double SAVED_SECONDS = 0.5;

    // `bytes_per_second` more than 0; the budget is empty at `now`.
    RateLimit(double bytes_per_second, double now);

    // True when bytes may be taken at `now`.
    bool allows(double now);
    // Counts `bytes` as taken.
    void take(std::uint64_t bytes);
    // Seconds from `now` until bytes may be taken again; 0 when they may be now.
    double wait(double now);

private:
    void fill(double now);

    double rate;
    double budget = 0;
    double filled_at;
};
