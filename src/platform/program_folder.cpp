/*
 * Asks the system for the running executable's full path and strips the file name, so neither the
 * working directory nor argv[0] matters.
 */
#include "platform/program_folder.h"

#include <stdexcept>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

std::filesystem::path program_folder() {
#ifdef _WIN32
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            throw std::runtime_error("Spouštěč nezjistil, odkud byl spuštěn");
        // A cut-off path returns the whole buffer size, so only a smaller length proves it
        // complete; otherwise 260 characters grow to 520, then 1040.
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path).parent_path();
        }
        path.resize(path.size() * 2);
    }
#else
    std::error_code error;
    // The error_code overload keeps filesystem_error from escaping in place of the message below.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        throw std::runtime_error("Spouštěč nezjistil, odkud byl spuštěn (" + error.message() + ")");
    return program.parent_path();
#endif
}
