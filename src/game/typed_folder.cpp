/*
 * Turns the text a player typed into an absolute folder path or refuses it with a message to show.
 * A leading "~" is expanded first and the result is then tested by the rules of the given branch,
 * so both branches can be run on one system. The disk is not consulted: a folder that passes may
 * not exist.
 */
#include "game/typed_folder.h"

#include <stdexcept>

namespace {

// "\\server\share": two separators, a server name, a separator and a share name.
bool is_network_path(std::string_view path) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() < 2 || !separator(path[0]) || !separator(path[1]))
        return false;
    // In "\\srv\s" the server ends at index 5 and the share starts at 6. "\\\s" fails because the
    // server name is empty, "\\srv\" because no share follows.
    const std::size_t server_end = path.find_first_of("\\/", 2);
    return server_end != std::string_view::npos && server_end > 2 && server_end + 1 < path.size() &&
           !separator(path[server_end + 1]);
}

bool is_drive_with_separator(std::string_view path) {
    const bool letter =
        !path.empty() && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    // "C:" and "C:QeL" are refused, since Windows resolves them against the current folder of that
    // drive.
    return letter && path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

std::string not_absolute_text(Branch branch, std::string_view typed) {
    const char* example = branch == Branch::windows ? "C:\\Hry\\QeL" : "~/Hry/QeL";
    return "Složka „" + std::string(typed) + "“ není zadaná celou cestou. Zadej ji prosím celou, například " +
           example + ".";
}

} // namespace

bool is_absolute_path(Branch branch, std::string_view path) {
    if (branch == Branch::windows)
        return is_drive_with_separator(path) || is_network_path(path);
    return !path.empty() && path[0] == '/';
}

std::string typed_folder(Branch branch, std::string_view typed, const std::optional<std::string>& home) {
    std::string folder(typed);
    if (!typed.empty() && typed[0] == '~' && (typed.size() == 1 || is_path_separator(branch, typed[1]))) {
        if (!home)
            throw std::runtime_error("Nepodařilo se zjistit domovskou složku uživatele, kterou znamená „~“.");
        std::size_t rest = 1;
        // Skips a run of separators, so that "~//Hry" joins `home` with "Hry" and not with "/Hry".
        while (rest < typed.size() && is_path_separator(branch, typed[rest]))
            ++rest;
        folder = rest == typed.size() ? *home : join_path(branch, *home, typed.substr(rest));
    }
    // Tests the expanded path, so a relative `home` is refused too, as is "~eva/Hry", which is not
    // expanded. The message quotes what was typed.
    if (!is_absolute_path(branch, folder))
        throw std::runtime_error(not_absolute_text(branch, typed));
    return folder;
}
