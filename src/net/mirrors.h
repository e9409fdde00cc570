#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The addresses a run's files lie under: the manifest's first, then its mirrors, each holding the same files
// under the same paths. A file's first attempt goes to the first address, each further attempt to the next in
// turn; an address that sent wrong data or would not connect is passed over for the rest of the run, as
// long as another is left.
class Mirrors {
public:
    explicit Mirrors(std::vector<std::string> addresses);

    // The address of attempt `attempt` (counted from 1) of a file.
    const std::string& for_attempt(int attempt) const;
    // Passes over `address` for the rest of the run.
    void pass_over(const std::string& address);
    // True when `address` has been passed over while another is left.
    bool passed_over_now(const std::string& address) const;
    // True when there is more than one address to take a file from.
    bool several() const { return all.size() > 1; }

private:
    std::vector<std::string> all;
    std::vector<bool> passed_over;
};
