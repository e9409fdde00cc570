#pragma once

#include <string>
#include <vector>

// Runs `program` with `arguments` and waits for it to end. It shares the caller's standard input, output
// and error, so that it can ask its user for a password; a `program` without a folder in its name is looked
// up in PATH, and no shell reads the arguments. Returns its exit status, 128 + the signal's number when a
// signal ended it. Throws std::runtime_error with the system's words when it cannot be started.
int run_program(const std::string& program, const std::vector<std::string>& arguments);
