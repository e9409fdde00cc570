#include "game/desktop_folder.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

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

// The desktop folder of one line, when it is an XDG_DESKTOP_DIR line of the file's format.
std::optional<std::string> desktop_of_line(std::string_view line, const std::string& home) {
    std::size_t at = skip_blanks(line, 0);
    if (line.substr(at, DESKTOP_KEY.size()) != DESKTOP_KEY)
        return std::nullopt;
    at = skip_blanks(line, at + DESKTOP_KEY.size());
    if (at == line.size() || line[at] != '=')
        return std::nullopt;
    at = skip_blanks(line, at + 1);
    const std::size_t closing = line.rfind('"');
    if (at == line.size() || line[at] != '"' || closing == at)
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
        // A missing or unreadable file names no desktop: then the usual one.
        std::ifstream file(path_from_utf8(user_dirs_path(
                               config_home ? std::optional<std::string>(config_home) : std::nullopt, *home)),
                           std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        if (std::optional<std::string> desktop = xdg_desktop_dir(text.str(), *home))
            return *desktop;
    }
    return home_desktop_folder(HOST_BRANCH, *home);
}
