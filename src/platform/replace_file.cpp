#include "platform/replace_file.h"

#include <exception>
#include <random>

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
        file.flush_to_disk();
        file.close();
        rename_over(temporary, path);
    } catch (...) {
        try {
            remove_file(temporary);
        } catch (const std::exception&) {
            // The failure that brought us here is the one to report.
        }
        throw;
    }
}
