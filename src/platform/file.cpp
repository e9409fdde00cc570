#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <cstdio>

#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
constexpr int NO_FOLDER = -1;
int open_file(int, const std::filesystem::path& path, int flags) {
    return _wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
long long read_file(int fd, char* data, std::size_t size) {
    return _read(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
long long write_file(int fd, const char* data, std::size_t size) {
    return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
int close_file(int fd) {
    return _close(fd);
}
long long read_file_at(int fd, char* data, std::size_t size, std::uint64_t offset) {
    if (_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0)
        return -1;
    return read_file(fd, data, size);
}
bool truncate_file(int fd, std::uint64_t length) {
    return _chsize_s(fd, static_cast<long long>(length)) == 0 && _lseeki64(fd, 0, SEEK_END) >= 0;
}
int flush_file(int fd) {
    return _commit(fd); // FlushFileBuffers
}
// The file's data written to the disk, without the flush of the disk's cache that FlushFileBuffers sends
// (and without the metadata, which the rename with MOVEFILE_WRITE_THROUGH writes): ntdll's
// NtFlushBuffersFileEx with FLUSH_FLAGS_FILE_DATA_ONLY, as git's batched fsync does. Looked up at run time:
// Windows before 8 and wine may not have it; false then, or when it fails.
bool write_out_file_data(int fd) {
    struct IoStatus {
        union {
            LONG status;
            PVOID pointer;
        };
        ULONG_PTR information;
    };
    using FlushBuffersEx = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, IoStatus*);
    constexpr ULONG FLUSH_FLAGS_FILE_DATA_ONLY = 0x1;
    static const auto flush = reinterpret_cast<FlushBuffersEx>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtFlushBuffersFileEx")));
    if (!flush)
        return false;
    IoStatus status{};
    return flush(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), FLUSH_FLAGS_FILE_DATA_ONLY, nullptr, 0,
                 &status) >= 0;
}
#else
constexpr int NO_FOLDER = AT_FDCWD;
int open_file(int folder, const std::filesystem::path& path, int flags) {
    int fd;
    do
        fd = ::openat(folder, path.c_str(), flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}
long long read_file(int fd, char* data, std::size_t size) {
    return ::read(fd, data, size);
}
long long write_file(int fd, const char* data, std::size_t size) {
    return ::write(fd, data, size);
}
int close_file(int fd) {
    return ::close(fd);
}
long long read_file_at(int fd, char* data, std::size_t size, std::uint64_t offset) {
    return ::pread(fd, data, size, static_cast<off_t>(offset));
}
bool truncate_file(int fd, std::uint64_t length) {
    return ::ftruncate(fd, static_cast<off_t>(length)) == 0 && ::lseek(fd, 0, SEEK_END) >= 0;
}
int flush_file(int fd) {
    // The data and the size; the file's name is the folder's, flushed after the rename.
    return ::fdatasync(fd);
}
#endif

} // namespace

void flush_folder(const std::filesystem::path& folder) {
#ifdef _WIN32
    (void)folder;
#else
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw errno_error(errno, folder);
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0)
        throw errno_error(error, folder);
#endif
}

bool looks_executable(std::span<const char> first_bytes) {
    const std::string_view start(first_bytes.data(), std::min<std::size_t>(first_bytes.size(), 4));
    // The literal is in two pieces because "E" is a hexadecimal digit and would otherwise be read
    // as part of "\x7f". Fewer than four bytes can still match "#!", but not the second form.
    return start.starts_with("#!") || start == "\x7f"
                                               "ELF";
}

void create_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!error)
        return;
    // A file where a folder must be is "File exists" to create_directories.
    const FileProblem problem =
        error == std::errc::file_exists ? FileProblem::not_a_folder : problem_of_errno(error.value());
    throw FileError(problem, folder, error.message());
}

// Returns true when this call removed the file, and false when the file, or a folder on the way to
// it, was not there; other failures throw.
bool remove_file(const std::filesystem::path& path) {
#ifdef _WIN32
    if (::DeleteFileW(path.c_str()))
        return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return false;
    throw windows_file_error(error, path);
#else
    if (::unlink(path.c_str()) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    throw errno_error(errno, path);
#endif
}

// Replaces an existing `to`. Neither system call copies data here, so both paths must lie on the
// same volume.
void rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        return;
    throw windows_rename_error(::GetLastError(), to);
#else
    if (std::rename(from.c_str(), to.c_str()) != 0)
        throw errno_error(errno, to);
#endif
}

File File::open_for_reading(const std::filesystem::path& path) {
    return open_regular(NO_FOLDER, path, path);
}

File File::create_new(const std::filesystem::path& path) {
    return create_exclusive(NO_FOLDER, path, path);
}

File File::open_held(const std::filesystem::path& path) {
#ifdef _WIN32
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw windows_file_error(::GetLastError(), path);
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        throw errno_error(errno, path);
    }
    File file(fd, path);
    if (::GetFileType(handle) != FILE_TYPE_DISK)
        throw std::runtime_error("Není obyčejný soubor (" + path_to_utf8(path) + ")");
    return file;
#else
    return open_for_reading(path);
#endif
}

// `place` is what the system opens, relative to `folder` where that is supported; `shown` is the
// path that errors name.
File File::open_regular(int folder, const std::filesystem::path& place, const std::filesystem::path& shown) {
    return open_regular_with(folder, place, shown, O_RDONLY);
}

File File::open_regular_for_update(int folder, const std::filesystem::path& place,
                                   const std::filesystem::path& shown) {
#ifdef _WIN32
    return open_regular_with(folder, place, shown, O_RDWR);
#else
    // Never through a link: what stands there must be the download's own file.
    return open_regular_with(folder, place, shown, O_RDWR | O_NOFOLLOW);
#endif
}

File File::open_regular_with(int folder, const std::filesystem::path& place,
                             const std::filesystem::path& shown, int flags) {
#ifdef _WIN32
    const int fd = open_file(folder, place, flags);
    if (fd < 0)
        throw errno_error(errno, shown);
    return File(fd, shown);
#else
    // Opening a named pipe waits for the other end; without O_NONBLOCK it would wait forever.
    const int fd = open_file(folder, place, flags | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        throw errno_error(errno, shown);
    // Owns the descriptor from here on, so the throws below close it.
    File file(fd, shown);
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        throw errno_error(errno, shown);
    // Asks about the open descriptor, not the path, so the file checked is the one that will be
    // read even if the name is replaced meanwhile.
    if (!S_ISREG(status.st_mode))
        throw std::runtime_error("Není obyčejný soubor (" + path_to_utf8(shown) + ")");
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        throw errno_error(errno, shown);
    return file;
#endif
}

File File::create_exclusive(int folder, const std::filesystem::path& place,
                            const std::filesystem::path& shown) {
    // O_EXCL fails on anything standing there, a link (dangling or not) included: never written through.
    const int fd = open_file(folder, place, O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0)
        throw errno_error(errno, shown);
    return File(fd, shown);
}

// The source is left with -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
File::File(File&& other) noexcept
    : descriptor(std::exchange(other.descriptor, -1)), path(std::move(other.path)),
      flushed_up_to(other.flushed_up_to) {}

File& File::operator=(File&& other) noexcept {
    // Without this test, a move to itself would close the descriptor and then keep its stale
    // number.
    if (this != &other) {
        if (descriptor >= 0)
            close_file(descriptor);
        descriptor = std::exchange(other.descriptor, -1);
        path = std::move(other.path);
        flushed_up_to = other.flushed_up_to;
    }
    return *this;
}

// A failed close goes unreported here; call close first where that failure matters.
File::~File() {
    if (descriptor >= 0)
        close_file(descriptor);
}

// Does one successful read, which may fill only part of the buffer; for a non-empty buffer, 0
// means the end of the file.
std::size_t File::read_some(std::span<char> buffer) {
    for (;;) {
        const long long count = read_file(descriptor, buffer.data(), buffer.size());
        if (count >= 0)
            return static_cast<std::size_t>(count);
        if (errno != EINTR)
            throw errno_error(errno, path);
    }
}

// Goes on after short reads, so less than the full buffer comes back only at the end of the file:
// 100 bytes asked for at offset 950 of a 1000-byte file return 50.
std::size_t File::read_at(std::uint64_t offset, std::span<char> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const long long count =
            read_file_at(descriptor, buffer.data() + done, buffer.size() - done, offset + done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw errno_error(errno, path);
        if (count == 0)
            break;
        done += static_cast<std::size_t>(count);
    }
    return done;
}

void File::truncate_to(std::uint64_t length) {
    if (!truncate_file(descriptor, length))
        throw errno_error(errno, path);
    // With 300 bytes flushed and a cut to 100, the mark drops to 100; otherwise start_flush would
    // skip the bytes written there anew.
    flushed_up_to = std::min(flushed_up_to, length);
}

void File::write_all(std::span<const char> data) {
    while (!data.empty()) {
        const long long count = write_file(descriptor, data.data(), data.size());
        if (count < 0 && errno == EINTR)
            continue;
        // A write that takes nothing sets no errno, so it is reported as a full disk instead of
        // being repeated forever.
        if (count <= 0)
            throw errno_error(count < 0 ? errno : ENOSPC, path);
        data = data.subspan(static_cast<std::size_t>(count));
    }
}

void File::allow_execution() {
#ifndef _WIN32
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        throw errno_error(errno, path);
    // Whoever may read may then execute: the read bits shifted by two are the execute bits, so
    // 0640 becomes 0750.
    const mode_t readable = status.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
    if (::fchmod(descriptor, (status.st_mode & 07777) | (readable >> 2)) != 0)
        throw errno_error(errno, path);
#endif
}

void File::set_mode([[maybe_unused]] unsigned mode) {
#ifndef _WIN32
    if (::fchmod(descriptor, static_cast<mode_t>(mode)) != 0)
        throw errno_error(errno, path);
#endif
}

void File::start_flush() {
#ifdef __linux__
    // Only what was written since: asked for the whole file each time, the kernel would walk all of its
    // pages on every call.
    const off_t end = ::lseek(descriptor, 0, SEEK_CUR);
    if (end < 0)
        throw errno_error(errno, path);
    const auto written_to = static_cast<std::uint64_t>(end);
    if (written_to > flushed_up_to &&
        ::sync_file_range(descriptor, static_cast<off_t>(flushed_up_to),
                          static_cast<off_t>(written_to - flushed_up_to), SYNC_FILE_RANGE_WRITE) != 0)
        throw errno_error(errno, path);
    flushed_up_to = written_to;
#endif
}

void File::write_out() {
#ifdef _WIN32
    if (!write_out_file_data(descriptor))
        flush_to_disk();
#else
    start_flush();
#endif
}

void File::flush_to_disk() {
    if (flush_file(descriptor) != 0)
        throw errno_error(errno, path);
}

void File::close() {
    // The descriptor is given up before the result is known, so neither a second call nor the
    // destructor closes a number that may already belong to another file.
    const int fd = std::exchange(descriptor, -1);
    if (fd >= 0 && close_file(fd) != 0 && errno != EINTR)
        throw errno_error(errno, path);
}
