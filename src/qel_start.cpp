// qel_start: what the Start menu runs. It starts the newest intact version of the launcher, the installed
// one beside it or one the launcher's own update brought into the player's folder, and nothing else: no
// window, no network, no question. The installer puts it in place; no update of the launcher changes it.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#else
#include "game/process.h"
#endif

#include "platform/program_folder.h"
#include "platform/utf8_path.h"
#include "self_update/version_folders.h"

namespace {

#ifdef _WIN32
constexpr char LAUNCHER_PROGRAM[] = "qel_launcher.exe";
#else
constexpr char LAUNCHER_PROGRAM[] = "qel_launcher";
#endif

// Starts the launcher in `folder`. On Windows it returns once the launcher's window waits for its player,
// so that the files the caller holds open stay as they were checked until the launcher has loaded them.
void start_launcher(const std::filesystem::path& folder) {
    const std::filesystem::path program = folder / LAUNCHER_PROGRAM;
#ifdef _WIN32
    std::wstring command_line = L"\"" + program.native() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          folder.c_str(), &startup, &process))
        throw std::runtime_error("Spouštěč nelze spustit: " + path_to_utf8(program));
    ::WaitForInputIdle(process.hProcess, 30000);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
#else
    start_detached_process(path_to_utf8(program), {}, path_to_utf8(folder));
#endif
}

} // namespace

int main() {
    try {
        const std::filesystem::path installed = program_folder();
        std::optional<LauncherVersion> version;
        std::optional<std::filesystem::path> versions;
        try {
            versions = versions_folder();
            version = version_to_start(installed, *versions, THIS_PLATFORM);
            if (version && version->folder != installed)
                mark_starting(*versions, version->release.sequence);
        } catch (const std::exception&) {
            version.reset(); // no player's folder to read or write: the installed launcher, as it stands
        }
        start_launcher(version ? version->folder : installed);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qel_start: %s\n", error.what());
        return 1;
    }
}
