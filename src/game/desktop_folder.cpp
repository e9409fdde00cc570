#include "game/desktop_folder.h"

#include <cstdlib>
#include <span>
#include <sstream>
#include <stdexcept>

#include "platform/file.h"
#include "platform/home_folder.h"
#include "platform/utf8_path.h"

#ifdef _WIN32
// knownfolders.h and shlobj.h need what windows.h declares.
// clang-format off
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on
#endif

namespace {

constexpr std::string_view DESKTOP_KEY = "XDG_DESKTOP_DIR";
constexpr std::string_view HOME_VARIABLE = "$HOME";
// xdg-user-dirs-update writes a few hundred bytes; nobody's settings need more than this.
constexpr std::size_t USER_DIRS_LIMIT = std::size_t{16} * 1024;

std::size_t skip_blanks(std::string_view line, std::size_t at) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    return at;
}

// Inside double quotes the shell takes a backslash before "$", "`", '"' and "\" as an escape, and keeps
// it before anything else.
std::string without_escapes(std::string_view quoted) {
    std::string text;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == '\\' && i + 1 < quoted.size() &&
            std::string_view("$`\"\\").find(quoted[i + 1]) != std::string_view::npos)
            ++i;
        text += quoted[i];
    }
    return text;
}

// Where the double-quoted value that starts at `at` ends: at the first double quote that no backslash
// escapes, as the shell reads it. npos when nothing closes it.
std::size_t closing_quote(std::string_view line, std::size_t at) {
    for (; at < line.size(); ++at) {
        if (line[at] == '\\')
            ++at; // whatever follows a backslash never closes the value
        else if (line[at] == '"')
            return at;
    }
    return std::string_view::npos;
}

// True when nothing but blanks and a comment follow `at`. As in the shell, "#" starts a comment only after
// a blank: glued to the closing quote it would be part of the value.
bool only_comment_from(std::string_view line, std::size_t at) {
    const std::size_t next = skip_blanks(line, at);
    return next == line.size() || (line[next] == '#' && next > at);
}

// The desktop folder of one line, when it is an XDG_DESKTOP_DIR line of the file's format.
std::optional<std::string> desktop_of_line(std::string_view line, const std::string& home) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    std::size_t at = skip_blanks(line, 0);
    if (line.substr(at, DESKTOP_KEY.size()) != DESKTOP_KEY)
        return std::nullopt;
    at = skip_blanks(line, at + DESKTOP_KEY.size());
    if (at == line.size() || line[at] != '=')
        return std::nullopt;
    at = skip_blanks(line, at + 1);
    if (at == line.size() || line[at] != '"')
        return std::nullopt;
    const std::size_t closing = closing_quote(line, at + 1);
    if (closing == std::string_view::npos || !only_comment_from(line, closing + 1))
        return std::nullopt;
    std::string_view value = line.substr(at + 1, closing - at - 1);
    std::string folder;
    if (value.substr(0, HOME_VARIABLE.size()) == HOME_VARIABLE &&
        (value.size() == HOME_VARIABLE.size() || value[HOME_VARIABLE.size()] == '/')) {
        std::string below_home = without_escapes(value.substr(HOME_VARIABLE.size()));
        const std::size_t start = below_home.find_first_not_of('/');
        folder = start == std::string::npos ? home : join_path(Branch::other, home, below_home.substr(start));
    } else if (!value.empty() && value[0] == '/') {
        folder = without_escapes(value);
    } else {
        return std::nullopt; // a relative folder is not in the file's format
    }
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// The text of the user-dirs.dirs file at `path`. No value when it is missing or unreadable, and without
// waiting or reading without end when it is a named pipe or a device (a link to /dev/zero): only a regular
// file is opened. Nor for a file longer than USER_DIRS_LIMIT: its first part could name a desktop that a
// later line changes, so such a file names none, and the usual desktop is safer than a guess.
std::optional<std::string> user_dirs_text(const std::filesystem::path& path) {
    try {
        File file = File::open_for_reading(path);
        std::string text(USER_DIRS_LIMIT + 1, '\0');
        text.resize(file.read_at(0, std::span<char>(text)));
        if (text.size() > USER_DIRS_LIMIT)
            return std::nullopt;
        return text;
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

#ifdef _WIN32
// The Desktop as the user's settings have it, also when it was moved and does not exist yet: the shortcut
// creates it there rather than in a folder that the desktop does not show.
std::optional<std::string> known_desktop_folder() {
    PWSTR path = nullptr;
    std::optional<std::string> folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Desktop, KF_FLAG_DONT_VERIFY, nullptr, &path)))
        folder = path_to_utf8(std::filesystem::path(path));
    ::CoTaskMemFree(path); // also after a failure, which may leave something there
    return folder;
}
#endif

} // namespace

std::string home_desktop_folder(Branch branch, const std::string& home) {
    return join_path(branch, home, "Desktop");
}

std::string user_dirs_path(const std::optional<std::string>& config_home, const std::string& home) {
    // The base directory rules ignore a relative XDG_CONFIG_HOME.
    const std::string config = config_home && !config_home->empty() && config_home->front() == '/'
                                   ? *config_home
                                   : join_path(Branch::other, home, ".config");
    return join_path(Branch::other, config, "user-dirs.dirs");
}

std::optional<std::string> xdg_desktop_dir(std::string_view user_dirs, const std::string& home) {
    std::optional<std::string> desktop;
    std::istringstream lines{std::string(user_dirs)};
    for (std::string line; std::getline(lines, line);)
        if (std::optional<std::string> folder = desktop_of_line(line, home))
            desktop = std::move(folder);
    return desktop;
}

std::string desktop_folder() {
#ifdef _WIN32
    if (std::optional<std::string> known = known_desktop_folder())
        return *known;
#endif
    const std::optional<std::string> home = home_folder();
    if (!home)
        throw std::runtime_error("Nepodařilo se zjistit domovskou složku uživatele.");
    if constexpr (HOST_BRANCH == Branch::other) {
        const char* config_home = std::getenv("XDG_CONFIG_HOME");
        const std::optional<std::string> text = user_dirs_text(path_from_utf8(
            user_dirs_path(config_home ? std::optional<std::string>(config_home) : std::nullopt, *home)));
        if (std::optional<std::string> desktop = text ? xdg_desktop_dir(*text, *home) : std::nullopt)
            return *desktop;
    }
    return home_desktop_folder(HOST_BRANCH, *home);
}
