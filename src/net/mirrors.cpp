#include "net/mirrors.h"

#include <algorithm>
#include <stdexcept>

Mirrors::Mirrors(std::vector<std::string> addresses) : all(std::move(addresses)), passed_over(all.size()) {
    if (all.empty())
        throw std::invalid_argument("Mirrors: no address");
}

const std::string& Mirrors::for_attempt(int attempt) const {
    std::vector<std::size_t> usable;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!passed_over[i])
            usable.push_back(i);
    // When every address has failed, each gets its turn again.
    const std::size_t count = usable.empty() ? all.size() : usable.size();
    // With two usable addresses, attempts 1, 2 and 3 give turns 0, 1 and 0; an attempt below 1
    // counts as 1.
    const std::size_t turn = static_cast<std::size_t>(std::max(attempt, 1) - 1) % count;
    return all[usable.empty() ? turn : usable[turn]];
}

void Mirrors::pass_over(const std::string& address) {
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i] == address)
            passed_over[i] = true;
}

bool Mirrors::passed_over_now(const std::string& address) const {
    const auto found = std::find(all.begin(), all.end(), address);
    if (found == all.end() || !passed_over[static_cast<std::size_t>(found - all.begin())])
        return false;
    // When every address has failed, each gets its turn again.
    return std::find(passed_over.begin(), passed_over.end(), false) != passed_over.end();
}
