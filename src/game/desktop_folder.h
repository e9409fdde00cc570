#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/branch.h"

// The folder "Desktop" in the home folder: where the desktop is when nothing says otherwise.
std::string home_desktop_folder(Branch branch, const std::string& home);

// Where the XDG user-dirs.dirs file lies: in `config_home` (XDG_CONFIG_HOME) when that is an absolute path,
// otherwise in ~/.config.
std::string user_dirs_path(const std::optional<std::string>& config_home, const std::string& home);

// The desktop folder that the text of a user-dirs.dirs file names in its XDG_DESKTOP_DIR line, read as
// xdg-user-dirs and GLib read it: a value in double quotes that is "$HOME" or starts with "$HOME/" (the
// home folder then) or with "/", backslash escapes as in the shell, trailing slashes dropped; the value
// ends at the first double quote that no backslash escapes, and only blanks and a "#" comment after a blank
// may follow it. The last such line counts. No value when no line names one.
std::optional<std::string> xdg_desktop_dir(std::string_view user_dirs, const std::string& home);

// The desktop that the user has. Windows: the known Desktop folder, which follows a desktop moved
// elsewhere (a synced cloud folder). Elsewhere: the XDG desktop folder of user-dirs.dirs ("~/Plocha" on
// a Czech desktop), read only when it is a regular file of at most 16 KiB, so that a named pipe or a device
// there cannot hold the caller up. "Desktop" in the home folder where neither names one. Throws
// std::runtime_error with a Czech text when the home folder is needed and cannot be found.
std::string desktop_folder();
