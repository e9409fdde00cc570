#pragma once

#include <optional>
#include <string>

// The Windows shortcut, a batch file of three lines ending in CR LF: echo off, change to the executable's
// folder and drive, run the executable by its file name.
std::string batch_file_text(const std::string& exe_path);

// The shortcut elsewhere, a desktop entry of six lines ending in LF that runs the executable in its folder,
// a Windows program (".exe") through `wine` when it was found. Throws std::runtime_error for a path with a
// control character or one that is not UTF-8, which such a file cannot hold.
std::string desktop_entry_text(const std::string& exe_path, const std::optional<std::string>& wine);
