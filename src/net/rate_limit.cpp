#include "net/rate_limit.h"

#include <algorithm>

RateLimit::RateLimit(double bytes_per_second, double now) : rate(bytes_per_second), filled_at(now) {}

void RateLimit::fill(double now) {
    if (now > filled_at) {
        budget = std::min(budget + (now - filled_at) * rate, rate * SAVED_SECONDS);
        filled_at = now;
    }
}

bool RateLimit::allows(double now) {
    fill(now);
    return budget > 0;
}

void RateLimit::take(std::uint64_t bytes) {
    budget -= static_cast<double>(bytes);
}

double RateLimit::wait(double now) {
    fill(now);
    return budget > 0 ? 0 : -budget / rate;
}
