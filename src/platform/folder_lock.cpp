#include "platform/folder_lock.h"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/file_error.h"
#include "platform/utf8_path.h"

#ifdef _WIN32
#include <cwchar>

#include <windows.h>

#include "platform/windows_error.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

std::runtime_error busy(const std::filesystem::path& folder) {
    return std::runtime_error("Do složky " + path_to_utf8(folder) +
                              " už stahuje jiný běh (jiné okno spouštěče nebo qel_sync). Počkej, až "
                              "skončí, a zkus to znovu.");
}

#ifdef _WIN32
// The name of the lock of the open folder `handle`: its volume and its file number, which every path that
// leads to the folder shares, in the namespace of the whole computer, so that two users are kept apart too.
std::wstring lock_name(HANDLE handle, const std::filesystem::path& folder) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info))
        throw windows_file_error(::GetLastError(), folder);
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        throw FileError(FileProblem::not_a_folder, folder, windows_error_text(ERROR_DIRECTORY));
    wchar_t name[64];
    std::swprintf(name, 64, L"Global\\QeL-sync-%08lx-%08lx%08lx", info.dwVolumeSerialNumber,
                  info.nFileIndexHigh, info.nFileIndexLow);
    return name;
}
#endif

} // namespace

FolderLock::FolderLock(const std::filesystem::path& folder, FolderHold hold) {
#ifdef _WIN32
    // Without FILE_SHARE_DELETE nobody can rename or delete the folder while it is open here, so that the
    // run's files always go into the folder it holds. A reader lets a run do anything.
    const DWORD sharing =
        FILE_SHARE_READ | FILE_SHARE_WRITE | (hold == FolderHold::reading ? FILE_SHARE_DELETE : 0);
    open_folder = ::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, sharing, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (open_folder == INVALID_HANDLE_VALUE) {
        open_folder = nullptr;
        throw windows_file_error(::GetLastError(), folder);
    }
    if (hold == FolderHold::reading)
        return;
    try {
        const std::wstring name = lock_name(open_folder, folder);
        mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
        const DWORD error = ::GetLastError();
        // Another user's lock is there and not theirs to open: "access denied".
        if (!mutex && error == ERROR_ACCESS_DENIED)
            throw busy(folder);
        if (!mutex)
            throw windows_file_error(error, folder);
        if (error == ERROR_ALREADY_EXISTS)
            throw busy(folder);
    } catch (...) {
        release();
        throw;
    }
#else
    open_folder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (open_folder < 0)
        throw errno_error(errno, folder);
    if (hold == FolderHold::reading)
        return;
    int result;
    do
        result = ::flock(open_folder, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        release();
        if (error == EWOULDBLOCK)
            throw busy(folder);
        throw errno_error(error, folder);
    }
#endif
}

#ifdef _WIN32
FolderLock::FolderLock(FolderLock&& other) noexcept
    : mutex(std::exchange(other.mutex, nullptr)), open_folder(std::exchange(other.open_folder, nullptr)) {}
#else
FolderLock::FolderLock(FolderLock&& other) noexcept : open_folder(std::exchange(other.open_folder, -1)) {}
#endif

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        release();
#ifdef _WIN32
        mutex = std::exchange(other.mutex, nullptr);
        open_folder = std::exchange(other.open_folder, nullptr);
#else
        open_folder = std::exchange(other.open_folder, -1);
#endif
    }
    return *this;
}

FolderLock::~FolderLock() {
    release();
}

void FolderLock::release() noexcept {
#ifdef _WIN32
    if (mutex)
        ::CloseHandle(std::exchange(mutex, nullptr));
    if (open_folder)
        ::CloseHandle(std::exchange(open_folder, nullptr));
#else
    if (open_folder >= 0)
        ::close(std::exchange(open_folder, -1)); // closing the last descriptor releases the lock
#endif
}
