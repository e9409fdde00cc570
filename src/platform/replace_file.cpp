#include "platform/replace_file.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/utf8_path.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// A hidden name beside `path`, so that a desktop that watches its folder does not show the file half-made.
std::filesystem::path temporary_beside(const std::filesystem::path& path) {
    return path.parent_path() / path_from_utf8("." + path_to_utf8(path.filename()));
}

#ifdef _WIN32
int open_temporary(std::filesystem::path& temporary) {
    temporary += L".tmp";
    return ::_wopen(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
}
long long write_some(int fd, const char* data, std::size_t size) {
    return ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
// Windows has no such permission bits.
int set_mode(int, unsigned) {
    return 0;
}
int close_file(int fd) {
    return ::_close(fd);
}
#else
int open_temporary(std::filesystem::path& temporary) {
    std::string name = temporary.string() + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    temporary = name;
    return fd;
}
long long write_some(int fd, const char* data, std::size_t size) {
    return ::write(fd, data, size);
}
// Set on the open file, so that the bits do not depend on the file-creation mask.
int set_mode(int fd, unsigned mode) {
    return ::fchmod(fd, static_cast<mode_t>(mode));
}
int close_file(int fd) {
    return ::close(fd);
}
#endif

// 0, or the errno of the failed write.
int write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const long long count = write_some(fd, content.data(), content.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return count < 0 ? errno : ENOSPC;
        content.remove_prefix(static_cast<std::size_t>(count));
    }
    return 0;
}

std::runtime_error failure(const std::string& description, const std::filesystem::path& path) {
    return std::runtime_error(description + " (" + path_to_utf8(path) + ")");
}

} // namespace

void replace_file(const std::filesystem::path& path, std::string_view content, unsigned mode) {
    std::filesystem::path temporary = temporary_beside(path);
    const int fd = open_temporary(temporary);
    if (fd < 0)
        throw failure(std::generic_category().message(errno), path);
    int error = write_all(fd, content);
    if (error == 0 && set_mode(fd, mode) != 0)
        error = errno;
    if (close_file(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    std::error_code rename_error;
    if (error == 0)
        std::filesystem::rename(temporary, path, rename_error);
    if (error != 0 || rename_error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw failure(error != 0 ? std::generic_category().message(error) : rename_error.message(), path);
    }
}
