#pragma once

#include <chrono>

// How often assistive technology hears of a run: at once when something a player must hear has happened
// (the start, a retry, a failure, the end), otherwise at most once per interval, since a screen reader
// cannot follow a label that changes with every piece received.
class ScreenReaderPace {
public:
    using Clock = std::chrono::steady_clock;

    explicit ScreenReaderPace(Clock::duration tell_interval) : interval(tell_interval) {}

    // True when it may be told now: always when `at_once`, otherwise once the interval has passed since the
    // last told().
    bool may_tell(bool at_once, Clock::time_point now) const { return at_once || now - last >= interval; }
    void told(Clock::time_point now) { last = now; }

private:
    Clock::duration interval;
    Clock::time_point last{};
};
