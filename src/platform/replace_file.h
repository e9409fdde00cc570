#pragma once

#include <filesystem>
#include <string_view>

// Puts a file holding `content` at `path`, replacing one that is there, with exactly the permission bits
// `mode` on systems that have them. It is written under a temporary name beside `path` and renamed over it,
// so that nobody ever sees a half-written file. Throws std::runtime_error with the system's description and
// the path; the temporary file is removed then.
void replace_file(const std::filesystem::path& path, std::string_view content, unsigned mode);
