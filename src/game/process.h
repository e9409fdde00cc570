#pragma once

#include <string>
#include <vector>

// Starts `program` with `arguments` in `working_folder` and returns without waiting, keeping no handle; a
// program that ends leaves no zombie behind. The process inherits the environment and the standard input,
// output and error, and no other open file. A relative `program` or `working_folder` is taken from the
// caller's working folder. Throws std::runtime_error with the system's description when the process cannot
// be created or cannot enter the folder or run the program.
void start_detached_process(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& working_folder);
