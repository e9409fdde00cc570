#pragma once

#include <filesystem>

// An exclusive lock on a folder, held by one sync run from its start to its end, so that two runs (two
// windows, a window and qel_sync, two users of one computer) never write the same ".part" files at once. It
// holds the folder itself open, so that every name that leads to the folder (a link, another drive letter,
// a short name) meets the same lock, and it is released when the owner is dropped or the process ends,
// however it ends. On Linux it is an advisory lock on the folder's descriptor, so that nothing is added to
// the folder; on Windows a named object of the whole computer, named after the folder's file identity,
// and the open folder cannot be renamed or deleted while the lock is held.
class FolderLock {
public:
#ifdef _WIN32
    using Native = void*; // a handle of the folder
#else
    using Native = int; // a descriptor of the folder
#endif

    // Opens the existing `folder` and takes the lock on it. Throws std::runtime_error with a Czech text
    // naming the folder when another run holds it, or FileError when it cannot be opened.
    explicit FolderLock(const std::filesystem::path& folder);
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    // The open folder, for work relative to it; valid while the lock is held.
    Native folder() const {
        return open_folder;
    }

private:
    void release() noexcept;

#ifdef _WIN32
    void* mutex = nullptr;
    void* open_folder = nullptr;
#else
    int open_folder = -1;
#endif
};
