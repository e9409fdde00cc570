#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    int exit_status = -1; // the exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// Runs a program to its end (`argv[0]` is its path), with the standard streams captured and standard input
// empty; killed after `timeout_seconds`.
ProcessResult run_process(const std::vector<std::string>& argv, int timeout_seconds = 300);

// What a person types on a program's terminal: each of `answers` in turn (with its "\n"), once the program
// has written `prompt` once more and turned the terminal's echo off, as a question for a password does.
struct TerminalAnswers {
    std::string prompt;
    std::vector<std::string> answers;
};

// Runs a program to its end on a pseudo-terminal of `columns` columns, as a person runs it, typing `typed`,
// and Ctrl+C once the program has written `ctrl_c_once_seen`; `out` holds what it wrote to its terminal
// (standard output and error together, and what the terminal echoes) and `err` stays empty.
ProcessResult run_in_terminal(const std::vector<std::string>& argv, int timeout_seconds = 300,
                              unsigned short columns = 100, const TerminalAnswers& typed = {},
                              const std::string& ctrl_c_once_seen = "");

// A program started in the background with its output thrown away, or written to `output` (standard output
// and error together); killed and reaped when dropped.
class BackgroundProcess {
public:
    explicit BackgroundProcess(const std::vector<std::string>& argv, const std::string& output = "/dev/null");
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    int pid() const { return child; }
    // Sends `signal` and waits for the end; returns the exit status or 128 + signal number.
    int stop(int signal);
    // Waits for the program to end by itself; returns as stop() does.
    int wait();
    // True while the program runs.
    bool running();

private:
    int child = -1;
    int status = -1;
};

// Splits text into lines (without the line feeds).
std::vector<std::string> lines_of(const std::string& text);
