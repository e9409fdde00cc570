#pragma once

#include <optional>
#include <string>

// The user's home folder as UTF-8 text: USERPROFILE on Windows; elsewhere HOME, or the account's entry in
// the user database when HOME is unset or empty. No value when neither names one.
std::optional<std::string> home_folder();
