#pragma once

#include <cstdint>

// The clocks and the pause, as plain functions that settings can hold, so that a test puts in its own.

// Reading of a monotonic clock in seconds.
double monotonic_seconds();

// The calendar time: whole seconds since 1970-01-01 00:00 UTC.
std::int64_t unix_seconds();

// Pauses the calling thread.
void sleep_seconds(double seconds);
