#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/branch.h"

// How the game is started: which program, with which arguments, in which working folder.
struct LaunchCommand {
    std::string program;
    std::vector<std::string> arguments;
    std::string working_folder;
};

// The command for the executable `exe_path`, run in the executable's folder: directly on Windows; elsewhere
// a Windows program (".exe") through `wine` when it was found, and everything else directly.
LaunchCommand launch_command(Branch branch, const std::string& exe_path,
                             const std::optional<std::string>& wine);

// Finds the game's executable in `game_dir` and starts it without waiting for it. Throws std::runtime_error
// with GAME_NOT_FOUND_TEXT when there is none, or with the system's description when it cannot be started.
void launch_game(const std::string& game_dir);
