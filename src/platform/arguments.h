#pragma once

#include <string>
#include <vector>

// The program's command-line arguments as UTF-8 text, the program name first. Windows hands main its
// arguments in the ANSI code page, which cannot hold every name; there they come from the wide command
// line instead.
std::vector<std::string> utf8_arguments(int argc, char** argv);

#ifdef _WIN32
// The command line CreateProcessW takes for `program` with `arguments` (UTF-8): each in double quotes, as
// CommandLineToArgvW and the C runtime read it back, backslashes literal except before a double quote,
// where they and the quote are escaped.
std::wstring windows_command_line(const std::string& program, const std::vector<std::string>& arguments);
#endif
