#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/branch.h"

// The process environment by variable name, values as UTF-8 text.
using Environment = std::map<std::string, std::string>;

// The game folder that the folder field starts with. Windows: the folder "Quellmoor 2.4.1c" in
// PROGRAMFILES (a name matched whatever its letter case), or in "C:\Program Files" when that is not set or
// not an absolute path.
// Elsewhere: "~/Games/Quellmoor 2.4.1c" with "~" replaced by `home`, left as it is when there is no home.
std::string default_dir(Branch branch, const Environment& environment,
                        const std::optional<std::string>& home);
