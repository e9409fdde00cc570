/*
 * Looks a program up by name the way a POSIX shell does, without starting one. The list of folders
 * is walked from left to right and the first usable entry wins; the system's default list steps in
 * only when no list is given.
 */
#include "game/search_path.h"

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/branch.h"

namespace {

std::string default_search_path() {
    const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
    if (size == 0)
        return "/bin:/usr/bin";
    std::string path(size, '\0');
    ::confstr(_CS_PATH, path.data(), size);
    // confstr counts the closing null character in its size, so the text is one shorter.
    path.resize(size - 1);
    return path;
}

bool is_executable_non_folder(const std::string& path) {
    struct stat status {};
    // Folders are excluded by type, because execute permission on a folder means that it may be
    // entered.
    return ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode) &&
           ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

} // namespace

std::optional<std::string> find_on_search_path(std::string_view name,
                                               std::optional<std::string_view> search_path) {
    const std::string fallback = search_path ? std::string() : default_search_path();
    std::string_view folders = search_path ? *search_path : fallback;
    // Tested before the loop, which would otherwise read the empty list as one empty folder, the
    // current one.
    if (folders.empty())
        return std::nullopt;
    for (;;) {
        const std::size_t end = folders.find(':');
        const std::string_view folder = folders.substr(0, end);
        std::string candidate = join_path(Branch::other, folder.empty() ? "." : folder, name);
        if (is_executable_non_folder(candidate))
            return candidate;
        if (end == std::string_view::npos)
            return std::nullopt;
        // "/a::/b" gives "/a", "" and "/b"; after "/a:" an empty last folder is still tried.
        folders.remove_prefix(end + 1);
    }
}

std::optional<std::string> find_wine() {
    const char* search_path = std::getenv("PATH");
    return find_on_search_path("wine",
                               search_path ? std::optional<std::string_view>(search_path) : std::nullopt);
}
