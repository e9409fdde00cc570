#include "platform/replace_file.h"

#include <random>
#include <stdexcept>
#include <system_error>

#include "platform/file.h"
#include "platform/utf8_path.h"

namespace {

// A hidden, unguessable name beside `path`, so that a desktop that watches its folder shows no half-made
// file and two writers never share one.
std::filesystem::path temporary_beside(const std::filesystem::path& path) {
    std::random_device random;
    const auto suffix = std::to_string(random()) + std::to_string(random());
    return path.parent_path() / path_from_utf8("." + path_to_utf8(path.filename()) + "." + suffix + ".tmp");
}

} // namespace

void replace_file(const std::filesystem::path& path, std::string_view content, unsigned mode) {
    const std::filesystem::path temporary = temporary_beside(path);
    try {
        File file = File::create_new(temporary);
        file.write_all(content);
        file.set_mode(mode);
        file.close();
        std::error_code error;
        std::filesystem::rename(temporary, path, error);
        if (error)
            throw std::runtime_error(error.message() + " (" + path_to_utf8(path) + ")");
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw;
    }
}
