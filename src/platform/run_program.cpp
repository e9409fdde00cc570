#include "platform/run_program.h"

#include <stdexcept>

#include "platform/utf8_path.h"

namespace {

std::runtime_error not_started(const std::string& program, const std::string& system_words) {
    return std::runtime_error("Program " + program + " nelze spustit (" + system_words + ")");
}

} // namespace

#ifdef _WIN32

#include <windows.h>

#include "platform/arguments.h"
#include "platform/windows_error.h"

namespace {

// Closes a handle of the process whichever way the wait ends.
struct Handle {
    explicit Handle(HANDLE owned) : handle(owned) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (handle)
            ::CloseHandle(handle);
    }
    HANDLE handle;
};

} // namespace

int run_program(const std::string& program, const std::vector<std::string>& arguments) {
    std::wstring command_line = windows_command_line(program, arguments);
    // The caller's standard streams, also when they are files or pipes rather than the console.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    // No application name: CreateProcessW then looks the program up as a command would, PATH included.
    if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &started))
        throw not_started(program, windows_error_text(::GetLastError()));
    const Handle thread(started.hThread);
    const Handle process(started.hProcess);
    DWORD exit_code = 0;
    if (::WaitForSingleObject(process.handle, INFINITE) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(process.handle, &exit_code))
        throw std::runtime_error("Nelze zjistit, jak skončil program " + program + " (" +
                                 windows_error_text(::GetLastError()) + ")");
    return static_cast<int>(exit_code);
}

#else

#include <cerrno>
#include <system_error>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

int run_program(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> texts{program};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(texts.size() + 1);
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawnp reports a program it could not run (missing, not executable) as its own result.
    if (const int error = ::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ))
        throw not_started(program, std::generic_category().message(error));
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error("Nelze zjistit, jak skončil program " + program + " (" +
                                     std::generic_category().message(errno) + ")");
    }
    constexpr int SIGNAL_STATUS_BASE = 128; // as shells report a program that a signal ended
    return WIFSIGNALED(status) ? SIGNAL_STATUS_BASE + WTERMSIG(status) : WEXITSTATUS(status);
}

#endif
