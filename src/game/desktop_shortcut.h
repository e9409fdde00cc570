#pragma once

#include <string>

#include "platform/branch.h"

// The shortcut's path: "Quellmoor 2.4.1c.bat" on Windows, "Quellmoor 2.4.1c.desktop" elsewhere, in the
// desktop folder `desktop`.
std::string shortcut_path(Branch branch, const std::string& desktop);

// Writes the shortcut that starts the game of `game_dir` on the user's desktop (desktop_folder), replacing an
// earlier one, and returns its path. Throws std::runtime_error with GAME_NOT_FOUND_TEXT when the folder holds
// no executable (nothing is created then), otherwise with the failure's own text.
std::string create_desktop_shortcut(const std::string& game_dir);
