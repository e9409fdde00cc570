#include "platform/game_folder.h"

#include <cerrno>
#include <system_error>

#include "platform/file_error.h"
#include "platform/utf8_path.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/branch.h"
#include "platform/windows_error.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

FileError file_where_folder_must_be(const fs::path& shown) {
    return FileError(FileProblem::not_a_folder, shown, std::generic_category().message(ENOTDIR));
}

#ifdef _WIN32
std::wstring full_path_of(const fs::path& folder) {
    const DWORD length = ::GetFullPathNameW(folder.c_str(), 0, nullptr, nullptr);
    std::wstring full(length, L'\0');
    if (length == 0 || ::GetFullPathNameW(folder.c_str(), length, full.data(), nullptr) >= length)
        throw windows_file_error(::GetLastError(), folder);
    full.resize(length - 1);
    return full;
}
#endif

} // namespace

GameFolder::GameFolder(const fs::path& folder) : folder_path(folder), lock(folder) {
#ifdef _WIN32
    long_form = path_from_utf8(windows_long_path(path_to_utf8(fs::path(full_path_of(folder))))).native();
#endif
}

#ifdef _WIN32

fs::path GameFolder::system_path(const fs::path& relative) const {
    return fs::path(long_form + L"\\" + relative.native());
}

void GameFolder::create_folders(const fs::path& relative) const {
    fs::path prefix;
    for (const fs::path& component : relative) {
        prefix /= component;
        if (::CreateDirectoryW(system_path(prefix).c_str(), nullptr))
            continue;
        const DWORD error = ::GetLastError();
        if (error != ERROR_ALREADY_EXISTS)
            throw windows_file_error(error, shown(prefix));
        if (status(prefix).kind != PlaceStatus::Kind::folder)
            throw file_where_folder_must_be(shown(prefix));
    }
}

PlaceStatus GameFolder::status(const fs::path& relative) const {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(system_path(relative).c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return {};
        return {PlaceStatus::Kind::other};
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return {PlaceStatus::Kind::folder};
    return {PlaceStatus::Kind::file, (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow};
}

PlaceStatus GameFolder::own_file_status(const fs::path& relative) const {
    const HANDLE handle = ::CreateFileW(system_path(relative).c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                       nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return {};
        return {PlaceStatus::Kind::other};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(handle, &info);
    ::CloseHandle(handle);
    if (!known)
        return {PlaceStatus::Kind::other};
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return {PlaceStatus::Kind::folder};
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY)) ||
        info.nNumberOfLinks != 1)
        return {PlaceStatus::Kind::other};
    return {PlaceStatus::Kind::file, (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow};
}

File GameFolder::open_for_reading(const fs::path& relative) const {
    return File::open_regular(-1, system_path(relative), shown(relative));
}

File GameFolder::create_new(const fs::path& relative) const {
    return File::create_exclusive(-1, system_path(relative), shown(relative));
}

File GameFolder::open_for_update(const fs::path& relative) const {
    return File::open_regular_for_update(-1, system_path(relative), shown(relative));
}

bool GameFolder::remove_file(const fs::path& relative) const {
    const fs::path path = system_path(relative);
    if (::DeleteFileW(path.c_str()))
        return true;
    DWORD error = ::GetLastError();
    // Windows deletes no read-only file; a leftover of ours may be one.
    if (error == ERROR_ACCESS_DENIED && ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL)) {
        if (::DeleteFileW(path.c_str()))
            return true;
        error = ::GetLastError();
    }
    if (error == ERROR_FILE_NOT_FOUND)
        return false;
    throw windows_file_error(error, shown(relative));
}

void GameFolder::rename_over(const fs::path& from, const fs::path& to) const {
    if (!::MoveFileExW(system_path(from).c_str(), system_path(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw windows_rename_error(::GetLastError(), shown(to));
}

void GameFolder::flush_folder(const fs::path&) const {}

void GameFolder::flush_written(std::span<const fs::path> relative) const {
    if (relative.empty())
        return;
    // Their data is on the disk, maybe in its cache: one flush of any file empties that cache.
    File last = open_for_update(relative.back());
    last.flush_to_disk();
    last.close();
}

std::uint64_t GameFolder::free_space() const {
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW((long_form + L"\\").c_str(), &available, nullptr, nullptr))
        throw windows_file_error(::GetLastError(), folder_path);
    return available.QuadPart;
}

#else

void GameFolder::create_folders(const fs::path& relative) const {
    fs::path prefix;
    for (const fs::path& component : relative) {
        prefix /= component;
        if (::mkdirat(lock.folder(), prefix.c_str(), 0777) == 0)
            continue;
        if (errno != EEXIST)
            throw errno_error(errno, shown(prefix));
        if (status(prefix).kind != PlaceStatus::Kind::folder)
            throw file_where_folder_must_be(shown(prefix));
    }
}

PlaceStatus GameFolder::status(const fs::path& relative) const {
    struct stat info {};
    if (::fstatat(lock.folder(), relative.c_str(), &info, 0) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PlaceStatus{} : PlaceStatus{PlaceStatus::Kind::other};
    if (S_ISDIR(info.st_mode))
        return {PlaceStatus::Kind::folder};
    if (S_ISREG(info.st_mode))
        return {PlaceStatus::Kind::file, static_cast<std::uint64_t>(info.st_size)};
    return {PlaceStatus::Kind::other};
}

PlaceStatus GameFolder::own_file_status(const fs::path& relative) const {
    struct stat info {};
    if (::fstatat(lock.folder(), relative.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PlaceStatus{} : PlaceStatus{PlaceStatus::Kind::other};
    if (S_ISDIR(info.st_mode))
        return {PlaceStatus::Kind::folder};
    if (!S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != ::geteuid() || !(info.st_mode & S_IWUSR))
        return {PlaceStatus::Kind::other};
    return {PlaceStatus::Kind::file, static_cast<std::uint64_t>(info.st_size)};
}

File GameFolder::open_for_reading(const fs::path& relative) const {
    return File::open_regular(lock.folder(), relative, shown(relative));
}

File GameFolder::create_new(const fs::path& relative) const {
    return File::create_exclusive(lock.folder(), relative, shown(relative));
}

File GameFolder::open_for_update(const fs::path& relative) const {
    return File::open_regular_for_update(lock.folder(), relative, shown(relative));
}

bool GameFolder::remove_file(const fs::path& relative) const {
    if (::unlinkat(lock.folder(), relative.c_str(), 0) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    throw errno_error(errno, shown(relative));
}

void GameFolder::rename_over(const fs::path& from, const fs::path& to) const {
    if (::renameat(lock.folder(), from.c_str(), lock.folder(), to.c_str()) != 0)
        throw errno_error(errno, shown(to));
}

void GameFolder::flush_folder(const fs::path& relative) const {
    if (relative.empty()) {
        if (::fsync(lock.folder()) != 0)
            throw errno_error(errno, folder_path);
        return;
    }
    const int fd = ::openat(lock.folder(), relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw errno_error(errno, shown(relative));
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0)
        throw errno_error(error, shown(relative));
}

void GameFolder::flush_written(std::span<const fs::path> relative) const {
    if (relative.empty())
        return;
    // One file (a big one) is flushed on its own: syncfs would wait for everything else on the file
    // system too. Since Linux 5.8 syncfs reports a failed writeback of the file system; each file's own
    // flush then tells which of ours it was, and is the way where the system has no syncfs at all.
    if (relative.size() > 1 && ::syncfs(lock.folder()) == 0)
        return;
    for (const fs::path& file : relative) {
        File written = open_for_reading(file);
        written.flush_to_disk();
        written.close();
    }
}

std::uint64_t GameFolder::free_space() const {
    struct statvfs info {};
    if (::fstatvfs(lock.folder(), &info) != 0)
        throw errno_error(errno, folder_path);
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

#endif
