#pragma once

#include <filesystem>

// An exclusive lock on a folder, held by one sync run from its start to its end, so that two runs (two
// windows, a window and qel_sync) never write the same ".part" files at once. It is released when the
// owner is dropped or the process ends, however it ends. On Linux it is an advisory lock on the folder
// itself, so that nothing is added to the folder; on Windows a named object of the session.
class FolderLock {
public:
    // Takes the lock on the existing `folder`. Throws std::runtime_error with a Czech text naming the
    // folder when another run holds it, or with the system's description when it cannot be taken.
    explicit FolderLock(const std::filesystem::path& folder);
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

private:
    void release() noexcept;

#ifdef _WIN32
    void* handle = nullptr;
#else
    int descriptor = -1;
#endif
};
