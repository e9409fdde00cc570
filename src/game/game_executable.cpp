/*
 * Turns a game folder into the path of the program to start by trying the candidate names in order
 * until one is a regular file. A name is joined to the folder and looked up, except when Windows
 * rules are applied on another system, where it is compared with a listing of the folder. The
 * search takes the folder as given, so a caller whose working folder will differ makes it absolute
 * first.
 */
#include "game/game_executable.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/ascii.h"
#include "platform/utf8_path.h"

namespace {

bool names_regular_file(const std::filesystem::path& path) {
    std::error_code ignored; // an entry whose status cannot be read is no executable
    return std::filesystem::is_regular_file(path, ignored);
}

// Windows' file system matches names without regard to case. Elsewhere, listing the folder and comparing
// the names the same way lets that rule run, so that both branches are tried on one machine.
std::optional<std::string> find_ignoring_case(const std::string& game_dir) {
    const std::filesystem::path folder = path_from_utf8(game_dir.empty() ? "." : game_dir);
    std::error_code error;
    std::vector<std::filesystem::path> entries;
    // An error on opening or advancing ends the loop without throwing, and the entries read so far
    // are still tried.
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        entries.push_back(it->path());
    // The candidates form the outer loop so that their order decides, not the unspecified order of
    // the listing.
    for (std::string_view name : candidates)
        for (const std::filesystem::path& entry : entries)
            if (same_file_name(Branch::windows, path_to_utf8(entry.filename()), name) &&
                names_regular_file(entry))
                return join_path(Branch::windows, game_dir, name);
    return std::nullopt;
}

} // namespace

bool is_windows_program(std::string_view exe_path) {
    constexpr std::string_view suffix = ".exe";
    // The length is tested first: for "qel" the subtraction would wrap round and substr would
    // throw.
    return exe_path.size() >= suffix.size() &&
           equal_ignoring_ascii_case(exe_path.substr(exe_path.size() - suffix.size()), suffix);
}

std::optional<std::string> find_game_executable(Branch branch, const std::string& game_dir) {
    if (branch == Branch::windows && HOST_BRANCH != Branch::windows)
        return find_ignoring_case(game_dir);
    for (std::string_view name : candidates) {
        std::string exe_path = join_path(branch, game_dir, name);
        if (names_regular_file(path_from_utf8(exe_path)))
            return exe_path;
    }
    return std::nullopt;
}

std::optional<std::string> find_game_executable(const std::string& game_dir) {
    return find_game_executable(HOST_BRANCH, game_dir);
}

std::string absolute_game_folder(const std::string& game_dir) {
    const std::filesystem::path folder = path_from_utf8(game_dir);
    if (folder.is_absolute())
        return game_dir;
    return path_to_utf8(game_dir.empty() ? std::filesystem::current_path()
                                         : std::filesystem::absolute(folder));
}
