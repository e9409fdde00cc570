#include "platform/folder_lock.h"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/file.h"
#include "platform/utf8_path.h"

#ifdef _WIN32
#include <cstdint>

#include <cwctype>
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
// One name per folder, whatever spelling leads to it: the full path without regard to letter case, as a
// hash, since object names may hold no backslash and have a length limit.
std::wstring lock_name(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::path full = std::filesystem::weakly_canonical(folder, error);
    if (error)
        full = std::filesystem::absolute(folder);
    std::wstring name = full.make_preferred().native();
    while (name.size() > 3 && name.back() == L'\\')
        name.pop_back();
    ::CharLowerBuffW(name.data(), static_cast<DWORD>(name.size())); // as the file system, beyond ASCII
    std::uint64_t hash = 14695981039346656037ull;                   // FNV-1a
    for (const wchar_t c : name) {
        hash ^= static_cast<std::uint64_t>(c);
        hash *= 1099511628211ull;
    }
    wchar_t text[40];
    std::swprintf(text, 40, L"%016llx", static_cast<unsigned long long>(hash));
    return L"Local\\QeL-sync-" + std::wstring(text);
}
#endif

} // namespace

FolderLock::FolderLock(const std::filesystem::path& folder) {
#ifdef _WIN32
    // The lock is an object of its own here; the folder must still be there, as on Linux.
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        throw std::runtime_error((error ? error.message() : std::string("Není složka")) + " (" +
                                 path_to_utf8(folder) + ")");
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, lock_name(folder).c_str());
    if (!mutex)
        throw std::runtime_error(windows_error_text(::GetLastError()) + " (" + path_to_utf8(folder) + ")");
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        throw busy(folder);
    }
    handle = mutex;
#else
    descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        throw std::runtime_error(file_error_text(errno, folder));
    int result;
    do
        result = ::flock(descriptor, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        release();
        if (error == EWOULDBLOCK)
            throw busy(folder);
        throw std::runtime_error(file_error_text(error, folder));
    }
#endif
}

#ifdef _WIN32
FolderLock::FolderLock(FolderLock&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
#else
FolderLock::FolderLock(FolderLock&& other) noexcept : descriptor(std::exchange(other.descriptor, -1)) {}
#endif

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        release();
#ifdef _WIN32
        handle = std::exchange(other.handle, nullptr);
#else
        descriptor = std::exchange(other.descriptor, -1);
#endif
    }
    return *this;
}

FolderLock::~FolderLock() {
    release();
}

void FolderLock::release() noexcept {
#ifdef _WIN32
    if (handle)
        ::CloseHandle(std::exchange(handle, nullptr));
#else
    if (descriptor >= 0)
        ::close(std::exchange(descriptor, -1)); // closing the last descriptor releases the lock
#endif
}
