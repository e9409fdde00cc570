#pragma once

#include <string>
#include <vector>

// The program's command-line arguments as UTF-8 text, the program name first. Windows hands main its
// arguments in the ANSI code page, which cannot hold every name; there they come from the wide command
// line instead.
std::vector<std::string> utf8_arguments(int argc, char** argv);
