#pragma once

#include <string>
#include <vector>

#include "support/process.h"

// Programs run under strace (scripts/packages.sh installs it), which shows their system calls, or makes one
// of them fail.

// True when strace is there and may trace a program here.
bool strace_works();

// Runs `command` to its end under strace with `options`. LeakSanitizer cannot work under ptrace: in a
// sanitized build it would end the program with an error of its own, so it is off in the traced program.
ProcessResult run_traced(std::vector<std::string> options, const std::vector<std::string>& command);
