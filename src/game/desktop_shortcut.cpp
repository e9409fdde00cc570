#include "game/desktop_shortcut.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "game/desktop_folder.h"
#include "game/game_executable.h"
#include "game/search_path.h"
#include "game/shortcut_text.h"
#include "platform/file.h"
#include "platform/replace_file.h"
#include "platform/utf8.h"
#include "platform/utf8_path.h"

namespace {

constexpr unsigned SHORTCUT_MODE = 0755; // desktops start only entries that may be executed

} // namespace

std::string shortcut_path(Branch branch, const std::string& desktop) {
    return join_path(branch, desktop,
                     branch == Branch::windows ? "Quellmoor 2.4.1c.bat" : "Quellmoor 2.4.1c.desktop");
}

std::string create_desktop_shortcut(const std::string& game_dir) {
    // The shortcut runs from wherever the desktop starts it, where a relative folder means something else.
    const std::optional<std::string> exe_path = find_game_executable(absolute_game_folder(game_dir));
    if (!exe_path)
        throw std::runtime_error(GAME_NOT_FOUND_TEXT);
    const std::string desktop = desktop_folder();
    std::string text;
    if constexpr (HOST_BRANCH == Branch::windows) {
        // cmd reads a batch file in the console's code page, not in UTF-8: a folder with Czech letters is
        // written in that code page; one it cannot hold, in UTF-8 behind a switch of the code page.
        const std::optional<std::string> in_console = in_console_code_page(batch_file_text(*exe_path));
        text = in_console ? *in_console : batch_file_text(*exe_path, true);
    } else {
        text = desktop_entry_text(*exe_path, find_wine()); // the wine of this moment, kept in the file
    }
    create_folder(path_from_utf8(desktop));
    std::string path = shortcut_path(HOST_BRANCH, desktop);
    replace_file(path_from_utf8(path), text, SHORTCUT_MODE);
    return path;
}
