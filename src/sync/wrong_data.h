#pragma once

#include <stdexcept>

// Bytes that cannot be what the manifest lists: a digest that does not match, a body longer than the listed
// size, a part of the file other than the one asked for. The next attempt fetches the file whole from its
// first byte.
class WrongData : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
