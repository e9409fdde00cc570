#pragma once

#include <stdexcept>

// A public key or a signature file that is not in minisign's form, or a signature that does not hold. The
// text is a Czech phrase that says which, to be put behind a sentence for the player.
class SignatureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
