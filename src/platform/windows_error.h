#pragma once

#include <string>

// The system's description of a Windows error code (GetLastError), in the user's language, as UTF-8.
std::string windows_error_text(unsigned long error);
