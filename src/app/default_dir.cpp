/*
 * Builds the starting game folder as text from the branch, environment and home it is given,
 * without reading the process or the disk itself, so either system's answer can be worked out on
 * any host.
 */
#include "app/default_dir.h"

#include <string_view>

#include "platform/ascii.h"

namespace {

constexpr char GAME_FOLDER_NAME[] = "Quellmoor 2.4.1c";
constexpr char WINDOWS_PROGRAM_FILES[] = "C:\\Program Files";
constexpr char OTHER_PARENT[] = "Games";

// Windows keeps the names as first written ("ProgramFiles") but looks them up without regard to case.
std::optional<std::string> windows_variable(const Environment& environment, std::string_view name) {
    // The map is sorted by bytes, so if "PROGRAMFILES" and "ProgramFiles" are both present, the
    // upper-case one wins.
    for (const auto& [variable, value] : environment)
        if (equal_ignoring_ascii_case(variable, name))
            return value;
    return std::nullopt;
}

} // namespace

std::string default_dir(Branch branch, const Environment& environment,
                        const std::optional<std::string>& home) {
    if (branch == Branch::windows) {
        const std::string parent =
            windows_variable(environment, "PROGRAMFILES").value_or(WINDOWS_PROGRAM_FILES);
        return join_path(branch, parent, GAME_FOLDER_NAME);
    }
    const std::string below_home = join_path(branch, OTHER_PARENT, GAME_FOLDER_NAME);
    return join_path(branch, home.value_or("~"), below_home);
}
