#include "platform/game_folder.h"

#include <cerrno>
#include <system_error>

#include "platform/file_error.h"
#include "platform/utf8_path.h"

#ifdef _WIN32
#include <memory>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/branch.h"
#include "platform/windows_error.h"
#else
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif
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

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;
#else
// What own_file_status tells of what `info` describes.
PlaceStatus own_file_kind(const struct stat& info) {
    if (S_ISDIR(info.st_mode))
        return {PlaceStatus::Kind::folder};
    if (!S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != ::geteuid() ||
        !(info.st_mode & S_IWUSR))
        return {PlaceStatus::Kind::other};
    return {PlaceStatus::Kind::file, static_cast<std::uint64_t>(info.st_size)};
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// An open descriptor, closed at the end of its owner's scope.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    const int fd;
};

// The folder `relative` below the open folder `root`, opened through folders none of which is a link, to
// work in: -1 with errno ELOOP when one is a link, ENOENT or ENOTDIR when it is not there.
int open_folder_without_links(int root, const fs::path& relative) {
    constexpr int FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
    if (!relative.empty()) {
        open_how how{};
        how.flags = FLAGS;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
        long fd;
        do // EAGAIN: a rename somewhere in the file system raced the lookup
            fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
        while (fd < 0 && (errno == EAGAIN || errno == EINTR));
        // Kernels before 5.6 have no openat2, and the container filters of their time refuse it as not
        // permitted: both walk the folders below.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
            return static_cast<int>(fd);
    }
#endif
    int folder = ::openat(root, ".", FLAGS);
    for (const fs::path& component : relative) {
        if (folder < 0)
            return -1;
        // Told apart for the caller first; O_NOFOLLOW keeps out a link put in its place meanwhile.
        struct stat info {};
        if (::fstatat(folder, component.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
            ::close(folder);
            errno = ELOOP;
            return -1;
        }
        const int next = ::openat(folder, component.c_str(), FLAGS | O_NOFOLLOW);
        const int error = errno;
        ::close(folder);
        errno = error;
        folder = next;
    }
    return folder;
}
#endif

} // namespace

GameFolder::GameFolder(const fs::path& folder, FolderHold hold) : folder_path(folder), lock(folder, hold) {
#ifdef _WIN32
    long_form = path_from_utf8(windows_long_path(path_to_utf8(fs::path(full_path_of(folder))))).native();
#endif
}

#ifdef _WIN32

// Joins plain text: with operator/ an absolute `relative` would replace the folder instead of
// going under it.
fs::path GameFolder::system_path(const fs::path& relative) const {
    return fs::path(long_form + L"\\" + relative.native());
}

// Goes from the top down: a\b\c makes a, then a\b, then a\b\c. Folders made before a failure stay.
void GameFolder::create_folders(const fs::path& relative) const {
    fs::path prefix;
    for (const fs::path& component : relative) {
        prefix /= component;
        if (::CreateDirectoryW(system_path(prefix).c_str(), nullptr))
            continue;
        const DWORD error = ::GetLastError();
        if (error != ERROR_ALREADY_EXISTS)
            throw windows_file_error(error, shown(prefix));
        // "Already exists" is also the answer when a file has the name, so the kind decides.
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
        // Something may be there but cannot be examined; that is reported as `other`, not thrown.
        return {PlaceStatus::Kind::other};
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return {PlaceStatus::Kind::folder};
    // Joins two 32-bit halves: high 1 and low 5 give 4294967301 bytes.
    return {PlaceStatus::Kind::file, (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow};
}

PlaceStatus GameFolder::own_file_status(const fs::path& relative) const {
    const HANDLE handle =
        ::CreateFileW(system_path(relative).c_str(), FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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
    // A missing parent folder is a different code, ERROR_PATH_NOT_FOUND, and throws.
    if (error == ERROR_FILE_NOT_FOUND)
        return false;
    throw windows_file_error(error, shown(relative));
}

Removal GameFolder::remove_file_if(const fs::path& relative, const fs::path&,
                                   const std::function<bool(File&)>& is_the_one) const {
    // One look first, for the many that are gone long since (nothing is removed on its word).
    if (own_file_status(relative).kind != PlaceStatus::Kind::file)
        return Removal::not_own_file;
    // Each folder on the way is held without leave to rename or delete it, so that none becomes a link
    // while the file is read.
    std::vector<Handle> folders;
    fs::path prefix;
    for (const fs::path& component : relative.parent_path()) {
        prefix /= component;
        folders.emplace_back(::CreateFileW(
            system_path(prefix).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (folders.back().get() == INVALID_HANDLE_VALUE) {
            folders.back().release();
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                return Removal::not_own_file;
            throw windows_file_error(error, shown(prefix));
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(folders.back().get(), &info))
            throw windows_file_error(::GetLastError(), shown(prefix));
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return Removal::through_link;
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return Removal::not_own_file;
    }
    // Shared for reading only: nobody renames over it, deletes it or writes it while it is held, and it is
    // deleted through this very handle.
    Handle held(::CreateFileW(system_path(relative).c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr));
    if (held.get() == INVALID_HANDLE_VALUE) {
        held.release();
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return Removal::not_own_file;
        throw windows_file_error(error, shown(relative));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(held.get(), &info))
        throw windows_file_error(::GetLastError(), shown(relative));
    if ((info.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY)) ||
        info.nNumberOfLinks != 1)
        return Removal::not_own_file;
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), held.get(), ::GetCurrentProcess(), &copy, GENERIC_READ,
                           FALSE, 0))
        throw windows_file_error(::GetLastError(), shown(relative));
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(copy);
        throw errno_error(errno, shown(relative));
    }
    File reading(fd, shown(relative));
    if (!is_the_one(reading))
        return Removal::kept;
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!::SetFileInformationByHandle(held.get(), FileDispositionInfo, &disposition, sizeof disposition))
        throw windows_file_error(::GetLastError(), shown(relative));
    return Removal::removed; // once its handles are closed, on the way out
}

// Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy. The
// write-through flag asks Windows to return only once the move is on the disk.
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

// The first output is what this user may still use, so a quota counts.
std::uint64_t GameFolder::free_space() const {
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW((long_form + L"\\").c_str(), &available, nullptr, nullptr))
        throw windows_file_error(::GetLastError(), folder_path);
    return available.QuadPart;
}

#else

// The mode 0777 is narrowed by the file-creation mask. An existing link to a folder passes,
// because status() follows links.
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
    // ENOTDIR means that a file stands where a parent folder would be, so nothing can be at this
    // place.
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
    return own_file_kind(info);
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

// With flags 0 a folder is refused, and a link is removed itself, not its target.
bool GameFolder::remove_file(const fs::path& relative) const {
    if (::unlinkat(lock.folder(), relative.c_str(), 0) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    throw errno_error(errno, shown(relative));
}

Removal GameFolder::remove_file_if(const fs::path& relative, const fs::path& aside,
                                   const std::function<bool(File&)>& is_the_one) const {
    // One look first, links on the way followed (nothing is removed on its word), for the many that are gone
    // long since.
    if (own_file_status(relative).kind != PlaceStatus::Kind::file)
        return Removal::not_own_file;
    const Descriptor folder(open_folder_without_links(lock.folder(), relative.parent_path()));
    if (folder.fd < 0) {
        if (errno == ELOOP)
            return Removal::through_link;
        if (errno == ENOENT || errno == ENOTDIR)
            return Removal::not_own_file;
        throw errno_error(errno, shown(relative.parent_path()));
    }
    const fs::path name = relative.filename();
    const fs::path aside_name = aside.filename();
    int fd;
    do // O_NONBLOCK: a named pipe there must not hold the run up
        fd = ::openat(folder.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT || errno == ELOOP)
            return Removal::not_own_file;
        throw errno_error(errno, shown(relative));
    }
    const File held(fd, shown(relative)); // keeps the file read, so that its number names no other meanwhile
    struct stat read {};
    if (::fstat(fd, &read) != 0)
        throw errno_error(errno, shown(relative));
    if (own_file_kind(read).kind != PlaceStatus::Kind::file)
        return Removal::not_own_file;
    File reading(::fcntl(fd, F_DUPFD_CLOEXEC, 0), shown(relative));
    if (!reading.is_open() || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        throw errno_error(errno, shown(relative));
    if (!is_the_one(reading))
        return Removal::kept;

    // Moved aside in one step, the file is compared where nobody else puts one: a file renamed over the
    // name before the move is what moves, and is put back; one renamed over it after the move stays.
    if (::renameat2(folder.fd, name.c_str(), folder.fd, aside_name.c_str(), RENAME_NOREPLACE) == 0) {
        struct stat moved {};
        if (::fstatat(folder.fd, aside_name.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0)
            throw errno_error(errno, shown(aside));
        if (same_file(moved, read)) {
            if (::unlinkat(folder.fd, aside_name.c_str(), 0) != 0)
                throw errno_error(errno, shown(aside));
            return Removal::removed;
        }
        if (::renameat2(folder.fd, aside_name.c_str(), folder.fd, name.c_str(), RENAME_NOREPLACE) != 0)
            throw errno_error(errno, shown(relative));
        return Removal::kept;
    }
    if (errno == ENOENT)
        return Removal::kept;
    if (errno != EEXIST && errno != EINVAL && errno != ENAMETOOLONG)
        throw errno_error(errno, shown(relative));
    // `aside` is taken, or the file system has no rename that never replaces: by the name, the moment before.
    struct stat now {};
    if (::fstatat(folder.fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return Removal::kept;
        throw errno_error(errno, shown(relative));
    }
    if (!same_file(now, read))
        return Removal::kept;
    if (::unlinkat(folder.fd, name.c_str(), 0) != 0) {
        if (errno == ENOENT)
            return Removal::kept;
        throw errno_error(errno, shown(relative));
    }
    return Removal::removed;
}

void GameFolder::rename_over(const fs::path& from, const fs::path& to) const {
    if (::renameat(lock.folder(), from.c_str(), lock.folder(), to.c_str()) != 0)
        throw errno_error(errno, shown(to));
}

// On Linux a new or renamed entry is sure to survive a power failure only once its folder is
// synced; syncing the file alone does not cover its name.
void GameFolder::flush_folder(const fs::path& relative) const {
    // An empty path means the game folder itself; openat() would fail on it with ENOENT.
    if (relative.empty()) {
        if (::fsync(lock.folder()) != 0)
            throw errno_error(errno, folder_path);
        return;
    }
    const int fd = ::openat(lock.folder(), relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw errno_error(errno, shown(relative));
    const int result = ::fsync(fd);
    // Saved before close(), which may overwrite errno.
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
    // f_bavail leaves out blocks reserved for the administrator and counts in units of f_frsize:
    // 1000 blocks of 4096 give 4096000 bytes. The cast makes the product 64-bit.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

#endif
