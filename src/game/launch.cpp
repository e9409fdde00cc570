#include "game/launch.h"

#include <stdexcept>

#include "game/game_executable.h"
#include "game/process.h"
#include "game/search_path.h"

LaunchCommand launch_command(Branch branch, const std::string& exe_path,
                             const std::optional<std::string>& wine) {
    const std::string folder = folder_of(branch, exe_path);
    if (branch == Branch::other && wine && is_windows_program(exe_path))
        return {*wine, {exe_path}, folder};
    return {exe_path, {}, folder};
}

void launch_game(const std::string& game_dir) {
    // wine reads its argument in the game's folder, so a relative path would miss the game there.
    const std::optional<std::string> exe_path = find_game_executable(absolute_game_folder(game_dir));
    if (!exe_path)
        throw std::runtime_error(GAME_NOT_FOUND_TEXT);
    std::optional<std::string> wine;
    if constexpr (HOST_BRANCH == Branch::other)
        wine = find_wine(); // afresh on every launch: wine may have come or gone since the last one
    const LaunchCommand command = launch_command(HOST_BRANCH, *exe_path, wine);
    start_detached_process(command.program, command.arguments, command.working_folder);
}
