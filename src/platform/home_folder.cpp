#include "platform/home_folder.h"

#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include "platform/utf8_path.h"
#else
#include <cerrno>

#include <pwd.h>
#include <unistd.h>

namespace {
constexpr std::size_t MAX_USER_ENTRY_SIZE = 1 << 20; // bytes; a user database entry is far smaller
}
#endif

std::optional<std::string> home_folder() {
#ifdef _WIN32
    const wchar_t* profile = ::_wgetenv(L"USERPROFILE");
    if (profile && *profile)
        return path_to_utf8(std::filesystem::path(profile));
    return std::nullopt;
#else
    // An empty HOME would put the desktop at "/Desktop"; the user database knows better.
    const char* home = std::getenv("HOME");
    if (home && *home)
        return std::string(home);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    int error;
    while ((error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < MAX_USER_ENTRY_SIZE)
        buffer.resize(buffer.size() * 2);
    if (error == 0 && found && found->pw_dir && *found->pw_dir)
        return std::string(found->pw_dir);
    return std::nullopt;
#endif
}
