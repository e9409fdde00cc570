#include "game/process.h"

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/utf8_path.h"

namespace {

// A program the system would not start: not there, not a program of this system (a Windows game without
// wine), or not allowed to run.
std::string start_refused_text(const std::string& program) {
    return "Program " + program +
           " nejde spustit: chybí, není to program pro tento systém, nebo ho nesmíš "
           "spouštět.";
}

} // namespace

#ifdef _WIN32

#include <windows.h>

#include "platform/arguments.h"
#include "platform/windows_error.h"

void start_detached_process(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& working_folder) {
    const std::wstring program_w = path_from_utf8(program).wstring();
    const std::wstring folder_w = path_from_utf8(working_folder).wstring();
    std::wstring command_line = windows_command_line(program, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program_w.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          folder_w.c_str(), &startup, &process))
        throw std::runtime_error(start_refused_text(program) + " (" + windows_error_text(::GetLastError()) +
                                 ")");
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
}

#else

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Descriptors that the loop below marks when the kernel cannot do it at once; the limit may be "unlimited".
constexpr long MAX_DESCRIPTOR_SCAN = 1 << 20;

// What the grandchild could not do, sent back with errno so that the caller can name the path.
enum class Step : int { fork, enter_folder, run_program };

struct StartFailure {
    Step step;
    int error;
};

// The children make only async-signal-safe calls: the launcher has other threads, whose locks a child
// inherits in whatever state they were.

[[noreturn]] void fail_child(int report_fd, Step step) noexcept {
    const StartFailure failure{step, errno};
    // A failed report shows as a start that went well; there is nobody left to tell.
    [[maybe_unused]] const ssize_t written = ::write(report_fd, &failure, sizeof failure);
    ::_exit(127);
}

// The game receives the standard streams and nothing else of the launcher, whichever library opened a
// descriptor without close-on-exec.
void close_on_exec_from_3(int descriptor_limit) noexcept {
#ifdef CLOSE_RANGE_CLOEXEC
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return; // kernels before 5.11 refuse the flag and take the loop
#endif
    for (int fd = 3; fd < descriptor_limit; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0)
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

[[noreturn]] void run_grandchild(int report_fd, int descriptor_limit, const char* folder, const char* program,
                                 char* const argv[]) noexcept {
    close_on_exec_from_3(descriptor_limit);
    if (::chdir(folder) != 0)
        fail_child(report_fd, Step::enter_folder);
    ::execv(program, argv);
    fail_child(report_fd, Step::run_program);
}

std::string failure_text(const StartFailure& failure, const std::string& program, const std::string& folder) {
    const std::string system_words = " (" + std::generic_category().message(failure.error) + ")";
    switch (failure.step) {
    case Step::enter_folder:
        return "Do složky " + folder + " nelze vstoupit." + system_words;
    case Step::run_program:
        return start_refused_text(program) + system_words;
    case Step::fork:
        break;
    }
    return "Systém nedovolil spustit další program." + system_words;
}

// The intermediate child ends at once; reaping it keeps it from staying a zombie. Its grandchild, the
// game, has been handed to init, which reaps it in turn.
void reap(pid_t child) noexcept {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR)
        continue;
}

// Pipe ends that close when the caller's work is done, whichever way it ends.
struct Pipe {
    int fds[2] = {-1, -1};
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
};

} // namespace

void start_detached_process(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& working_folder) {
    // exec would take a relative program from the new working folder.
    const std::string program_path = path_to_utf8(std::filesystem::absolute(program));
    std::vector<std::string> argument_texts{program_path};
    argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(argument_texts.size() + 1);
    for (std::string& text : argument_texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    const long open_max = ::sysconf(_SC_OPEN_MAX);
    const int descriptor_limit =
        static_cast<int>(open_max > 0 && open_max < MAX_DESCRIPTOR_SCAN ? open_max : MAX_DESCRIPTOR_SCAN);

    // The grandchild reports a failed chdir or exec here; a successful exec closes the pipe instead.
    Pipe report;
    if (::pipe2(report.fds, O_CLOEXEC) != 0)
        throw std::runtime_error("Systém nedovolil spustit další program. (" +
                                 std::generic_category().message(errno) + ")");
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("Systém nedovolil spustit další program. (" +
                                 std::generic_category().message(errno) + ")");
    if (child == 0) {
        const pid_t grandchild = ::fork();
        if (grandchild < 0)
            fail_child(report.fds[1], Step::fork);
        if (grandchild > 0)
            ::_exit(0);
        run_grandchild(report.fds[1], descriptor_limit, working_folder.c_str(), program_path.c_str(),
                       argv.data());
    }
    ::close(report.fds[1]);
    report.fds[1] = -1;

    StartFailure failure{};
    ssize_t received;
    do
        received = ::read(report.fds[0], &failure, sizeof failure);
    while (received < 0 && errno == EINTR);
    const int read_error = errno;
    reap(child);
    if (received < 0)
        throw std::runtime_error("Nepodařilo se zjistit, zda program běží. (" +
                                 std::generic_category().message(read_error) + ")");
    if (received > 0)
        throw std::runtime_error(failure_text(failure, program_path, working_folder));
}

#endif
