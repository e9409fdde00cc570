#pragma once

#include <filesystem>

// An exclusive lock on a folder for one sync run, so that two runs never write the same files at once. It
// holds the folder itself open, so every name of the folder meets the same lock, and it ends with its owner
// or the process, however that ends: on Linux a flock on the folder's descriptor, on Windows a named object
// after the folder's file identity (the open folder then cannot be renamed or deleted).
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
