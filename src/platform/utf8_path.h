#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// A path from UTF-8 text (manifest paths, the folder typed in the window), on every platform.
std::filesystem::path path_from_utf8(std::string_view text);

// The UTF-8 text of a path, for messages and for the texts written into files.
std::string path_to_utf8(const std::filesystem::path& path);
