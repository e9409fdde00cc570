#include "game/shortcut_text.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "game/game_executable.h"
#include "platform/branch.h"
#include "platform/utf8.h"

namespace {

// Characters that split or change a command line of a desktop entry unless they are quoted, "%" included
// because it starts a field code.
constexpr std::string_view EXEC_SPECIAL = " \t\n\"'\\><~|&;$*?#()`%";

// `text` with every `c` written twice: "%" in a batch file, where a single one starts a variable, and "\"
// in a value of a desktop entry, which undergoes its own escaping before anything else reads it.
std::string doubling(std::string_view text, char c) {
    std::string doubled;
    for (const char next : text) {
        doubled += next;
        if (next == c)
            doubled += c;
    }
    return doubled;
}

std::string batch_literal(std::string_view text) {
    return doubling(text, '%');
}

std::string entry_value(std::string_view text) {
    return doubling(text, '\\');
}

// One argument of the Exec line in double quotes: inside them '"', '`', '$' and '\' take a backslash and
// '%' is doubled so that it is no field code; then the value's own escaping doubles every backslash.
std::string quoted_exec_argument(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        else if (c == '%')
            quoted += '%';
        quoted += c;
    }
    return entry_value(quoted + '"');
}

// The wine path stays bare unless a character in it would split or change the command.
std::string exec_program(std::string_view path) {
    return path.find_first_of(EXEC_SPECIAL) == std::string_view::npos ? std::string(path)
                                                                      : quoted_exec_argument(path);
}

// A desktop entry is UTF-8 text of one line per key.
void refuse_unstorable(std::string_view text) {
    const auto is_control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
    if (std::any_of(text.begin(), text.end(), is_control))
        throw std::runtime_error("Cesta ke hře obsahuje řídicí znak (například zalomení řádku), který "
                                 "zástupce na ploše neumí uložit.");
    if (!is_utf8(text))
        throw std::runtime_error(
            "Cesta ke hře obsahuje znaky, které nejsou v UTF-8; zástupce na ploše ji neumí "
            "uložit. Přejmenuj prosím složku hry.");
}

} // namespace

std::string batch_file_text(const std::string& exe_path, bool switch_to_utf8) {
    std::string text = "@echo off\r\n";
    if (switch_to_utf8)
        text += "chcp 65001 >nul\r\n";
    text += "cd /d \"" + batch_literal(folder_of(Branch::windows, exe_path)) + "\"\r\n";
    text += "\"" + batch_literal(file_name_of(Branch::windows, exe_path)) + "\"\r\n";
    return text;
}

std::string desktop_entry_text(const std::string& exe_path, const std::optional<std::string>& wine) {
    refuse_unstorable(exe_path);
    std::string exec_cmd = quoted_exec_argument(exe_path);
    if (wine && is_windows_program(exe_path)) {
        refuse_unstorable(*wine);
        exec_cmd = exec_program(*wine) + " " + exec_cmd;
    }
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Quellmoor 2.4.1c\n";
    text += "Exec=" + exec_cmd + "\n";
    text += "Path=" + entry_value(folder_of(Branch::other, exe_path)) + "\n";
    text += "Terminal=false\n";
    return text;
}
