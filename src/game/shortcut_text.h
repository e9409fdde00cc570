#pragma once

#include <optional>
#include <string>

// The Windows shortcut, a batch file of three lines ending in CR LF: echo off, change to the executable's
// folder and drive, run the executable by its file name. `switch_to_utf8`: a line "chcp 65001 >nul" after
// the first, for a path that the console's own code page cannot hold, so that cmd reads the rest as UTF-8.
std::string batch_file_text(const std::string& exe_path, bool switch_to_utf8 = false);

// The shortcut elsewhere, a desktop entry of six lines ending in LF that runs the executable in its folder,
// a Windows program (".exe") through `wine` when it was found. Throws std::runtime_error for a path with a
// control character or one that is not UTF-8, which such a file cannot hold.
std::string desktop_entry_text(const std::string& exe_path, const std::optional<std::string>& wine);
