#pragma once

#include <filesystem>

// The folder the running program was started from (its own file's folder, links followed). Throws
// std::runtime_error when the system does not tell.
std::filesystem::path program_folder();
