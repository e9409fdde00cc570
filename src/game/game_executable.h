#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/branch.h"

// The names under which the game's executable may lie in the game folder; the first that is a regular file
// wins.
inline constexpr std::array<std::string_view, 5> candidates{"Qel.exe", "qel.exe", "QeL.exe", "qel", "QeL"};

inline constexpr char GAME_NOT_FOUND_TEXT[] = "Nenašel jsem soubor Qel.exe / qel.exe v zadané složce.";

// True for an executable path whose file name ends in ".exe" (in any letter case): a Windows program,
// which needs wine off Windows. The other candidates are native programs of the system they lie on.
bool is_windows_program(std::string_view exe_path);

// The game folder joined with the first candidate that names a regular file there (symbolic links
// followed), in the candidate's spelling; no value when none does, also for a folder that is missing,
// unreadable or no folder. On the Windows branch names match without regard to letter case.
std::optional<std::string> find_game_executable(Branch branch, const std::string& game_dir);

// The same for this system.
std::optional<std::string> find_game_executable(const std::string& game_dir);

// `game_dir` made absolute against the launcher's working folder (an empty text is that folder). The game
// runs in its own folder and a shortcut from wherever the desktop starts it, where a relative folder would
// lead somewhere else.
std::string absolute_game_folder(const std::string& game_dir);
