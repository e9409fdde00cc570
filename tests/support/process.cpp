/*
 * Runs other programs for the tests in three ways: to the end with captured pipes, to the end on a
 * pseudo-terminal, or in the background. Each way builds a null-ended argument array, forks and
 * calls execv, so no shell and no PATH search take part, and a program that can't be started shows
 * up as exit status 127. The two that run to the end collect output until the streams close and
 * then reap the child. BackgroundProcess keeps the pid and reaps the child once, in whichever of
 * its methods first sees the end.
 */
#include "support/process.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

ProcessResult run_process(const std::vector<std::string>& argv, int timeout_seconds) {
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps these descriptors out of started programs; the copies dup2 makes in the
    // child don't have the flag, so it keeps just its streams 0, 1 and 2.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // The pointers lead into the strings of `argv`, which must stay unchanged until execv. The
    // array is built before the fork, so the child needs no memory allocation.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        const int null_input = ::open("/dev/null", O_RDONLY);
        ::dup2(null_input, 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    ProcessResult result;
    // The parent has closed its write ends above; with them open, the reads would never see the
    // end of the output. Both pipes are polled together, because a child that fills one pipe while
    // the parent waits on the other would block for good.
    pollfd streams[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_streams = 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    while (open_streams > 0) {
        // Worked out anew each round, so that output or an interrupted poll doesn't extend the
        // time allowed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(child, SIGKILL);
            // Output read so far is kept, and the waitpid below reaps the killed child, whose
            // exit_status becomes 137 (128 + 9).
            break;
        }
        if (::poll(streams, 2, static_cast<int>(left.count())) < 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP counts as readable, since a closed pipe may still hold data; the stream is
            // finished only when read returns 0 or fails.
            if (streams[i].fd < 0 || !(streams[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            const ssize_t count = ::read(streams[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(count));
            } else {
                ::close(streams[i].fd);
                // poll skips negative descriptors, so the other stream can go on alone, and the
                // cleanup after the loop doesn't close this one twice.
                streams[i].fd = -1;
                --open_streams;
            }
        }
    }
    // Only a timeout leaves streams open here.
    for (const pollfd& stream : streams)
        if (stream.fd >= 0)
            ::close(stream.fd);
    int status = 0;
    ::waitpid(child, &status, 0);
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Counts without overlap: "aa" occurs once in "aaa". `part` must not be empty, which the
    // caller checks first.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A program that asks for a password turns the echo off and flushes what was typed before (TCSAFLUSH), so
// an answer typed earlier would be lost or shown. The master sees the terminal's settings on Linux.
bool echo_off(int terminal) {
    termios settings{};
    return ::tcgetattr(terminal, &settings) == 0 && (settings.c_lflag & ECHO) == 0;
}

// True once `child` has ended, which is left to be reaped.
bool has_ended(pid_t child) {
    siginfo_t info{};
    // WNOWAIT leaves the exit status for the later waitpid. With WNOHANG the call also succeeds
    // while the child runs, and then si_pid stays 0.
    return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid != 0;
}

} // namespace

ProcessResult run_in_terminal(const std::vector<std::string>& argv, int timeout_seconds,
                              unsigned short columns, const TerminalAnswers& typed,
                              const std::string& ctrl_c_once_seen) {
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    winsize size{};
    size.ws_row = 40;
    size.ws_col = columns;
    int terminal = -1;
    // The child gets the new terminal as its controlling terminal and as all three standard
    // streams, so a program that opens /dev/tty to ask for a password reaches it too.
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, &size);
    if (child < 0)
        throw std::runtime_error("forkpty failed");
    if (child == 0) {
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ProcessResult result;
    // Counts the answers typed, and so the prompts dealt with. With the prompt "Password", the
    // first question makes 1 > 0 and the first answer is typed; the second waits until the text
    // has occurred twice.
    std::size_t answered = 0;
    bool interrupted = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(child, SIGKILL);
            break;
        }
        pollfd stream{terminal, POLLIN, 0};
        if (::poll(&stream, 1, static_cast<int>(left.count())) < 0)
            continue;
        char buffer[65536];
        const ssize_t count = ::read(terminal, buffer, sizeof buffer);
        if (count <= 0)
            break; // EIO once the program has ended and closed its side
        result.out.append(buffer, static_cast<std::size_t>(count));
        // The whole output is searched each time, so a prompt split between two reads is still
        // found.
        while (!typed.prompt.empty() && answered < typed.answers.size() &&
               occurrences(result.out, typed.prompt) > answered &&
               std::chrono::steady_clock::now() < deadline) {
            // A program that ended after its prompt would never turn the echo off. This leaves
            // just the inner loop, so the rest of its output is still read.
            if (has_ended(child))
                break;
            // The prompt may appear before the echo is off, so the settings are asked for again
            // every millisecond until the deadline.
            if (!echo_off(terminal)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const std::string& answer = typed.answers[answered++];
            if (::write(terminal, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
                throw std::runtime_error("writing to the terminal failed");
        }
        // The terminal turns the character into SIGINT for the program, as a person's Ctrl+C does.
        if (!interrupted && !ctrl_c_once_seen.empty() &&
            result.out.find(ctrl_c_once_seen) != std::string::npos)
            interrupted = ::write(terminal, "\x03", 1) == 1;
    }
    ::close(terminal);
    int status = 0;
    ::waitpid(child, &status, 0);
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// A final line feed adds no empty line, but empty lines within are kept: "a\n\nb\n" gives "a", ""
// and "b". Empty text gives no lines, and a last line without a line feed counts.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Returns right after the fork, so a program that can't be started is noticed later, as status 127
// from running(), wait() or stop().
BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const std::string& output) {
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        const int null_device = ::open("/dev/null", O_RDWR);
        const int output_file = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(null_device, 0);
        ::dup2(output_file, 1);
        ::dup2(output_file, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
}

BackgroundProcess::~BackgroundProcess() {
    // A negative status means not yet reaped. SIGKILL can't be caught or ignored, so the wait in
    // stop() isn't left to the program's goodwill.
    if (status < 0)
        stop(SIGKILL);
}

bool BackgroundProcess::running() {
    if (status >= 0)
        return false;
    int raw = 0;
    // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended. That
    // call also reaps it, so the status must be stored now for wait() and stop().
    if (::waitpid(child, &raw, WNOHANG) != child)
        return true;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return false;
}

int BackgroundProcess::wait() {
    if (status >= 0)
        return status;
    int raw = 0;
    ::waitpid(child, &raw, 0);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status;
}

int BackgroundProcess::stop(int signal) {
    // After reaping, the system may give the pid to another process, so no signal may be sent any
    // more.
    if (status >= 0)
        return status;
    ::kill(child, signal);
    int raw = 0;
    ::waitpid(child, &raw, 0);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status;
}
