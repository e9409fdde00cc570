#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return root; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return root / relative; }

private:
    std::filesystem::path root;
};

// `size` bytes of repeatable, varied content.
std::string test_content(std::size_t size, unsigned seed = 1);

// Whole-file helpers for tests.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// Everything below `root` that is not a folder (files, links, ".part" files), as sorted relative paths
// with "/" between components; nothing when `root` does not exist.
std::vector<std::string> files_below(const std::filesystem::path& root);
