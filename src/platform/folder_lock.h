#pragma once

#include <filesystem>

// How a FolderLock holds its folder: `exclusive` for the one run that writes into it; `reading` only open,
// with no lock taken, for a reader that writes nothing and must never stand in a run's way (a dry run),
// which then sees what a run at the same time writes as it goes.
enum class FolderHold { exclusive, reading };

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

    // Opens the existing `folder` and takes the lock on it (none for FolderHold::reading). Throws
    // std::runtime_error with a Czech text naming the folder when another run holds it, or FileError when it
    // cannot be opened.
    explicit FolderLock(const std::filesystem::path& folder, FolderHold hold = FolderHold::exclusive);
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
