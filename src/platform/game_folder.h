#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "platform/file.h"
#include "platform/folder_lock.h"

// What stands at a place (links followed), and its size when it is a file.
struct PlaceStatus {
    enum class Kind { nothing, file, folder, other } kind = Kind::nothing;
    std::uint64_t size = 0;
};

// What GameFolder::remove_file_if did.
enum class Removal {
    removed,
    kept,         // the check said no, or another file took the name meanwhile
    not_own_file, // nothing there, a folder, or no file of the kind own_file_status calls `file`
    through_link, // such a file is there, but a folder on the way is a link (on Windows a reparse point
                  // of any kind): not looked past
};

// The game folder of one sync run, opened and locked for the whole run. Every file operation of the run goes
// through it, relative to the folder it holds, so a run never writes into a folder renamed, deleted or
// replaced meanwhile (on Windows by paths of the long form, past 260 characters). Errors are FileError
// naming the place as the player wrote the folder. Its operations may run on several threads.
class GameFolder {
public:
    // `hold`: FolderHold::reading for a reader that writes nothing through it and takes no lock.
    explicit GameFolder(const std::filesystem::path& folder, FolderHold hold = FolderHold::exclusive);

    // The folder as given, and a place in it, as errors and messages name them.
    const std::filesystem::path& path() const { return folder_path; }
    std::filesystem::path shown(const std::filesystem::path& relative) const {
        return folder_path / relative;
    }

    // Creates the folder `relative` with its missing parents; a file standing in the way throws not_a_folder.
    void create_folders(const std::filesystem::path& relative) const;
    // Never throws: what cannot be told is `other`.
    PlaceStatus status(const std::filesystem::path& relative) const;
    // What stands at `relative` itself, a link not followed: `file` only for a regular file that no other
    // name leads to and that its owner (this user) may write, one a run may take up and write on; `other`
    // for anything else there (a link, a file with more names, a read-only one). Never throws.
    PlaceStatus own_file_status(const std::filesystem::path& relative) const;
    // A regular file opened for reading; see File::open_for_reading.
    File open_for_reading(const std::filesystem::path& relative) const;
    // A file that must not exist yet, never created through a link.
    File create_new(const std::filesystem::path& relative) const;
    // A regular file opened for reading and writing, never through a link.
    File open_for_update(const std::filesystem::path& relative) const;
    // Removes a file (not a folder); false when nothing was there.
    bool remove_file(const std::filesystem::path& relative) const;
    // Removes the file at `relative` when no folder on the way to it is a link (on Windows a reparse point of
    // any kind), the file is of the kind own_file_status calls `file`, and `is_the_one`, given it open for
    // reading, says so. What is removed is the very file `is_the_one` read, whatever is renamed over its name
    // meanwhile: on Linux the file is moved to `aside` (a name in its folder that nobody else's file takes)
    // and removed there only when it is the file read, and put back when it is not; where that name is
    // taken, or the file system cannot rename without replacing, it is compared under its own name just
    // before it is removed. On Windows nobody may rename over it or change it while it is held.
    Removal remove_file_if(const std::filesystem::path& relative, const std::filesystem::path& aside,
                           const std::function<bool(File&)>& is_the_one) const;
    // Renames `from` over `to` in one step; the error names `to`. On Windows the rename is on the disk when
    // it returns; elsewhere once flush_folder has flushed the folder that holds `to`.
    void rename_over(const std::filesystem::path& from, const std::filesystem::path& to) const;
    // Puts the renames done in the folder `relative` on the disk (nothing to do on Windows).
    void flush_folder(const std::filesystem::path& relative) const;
    // Puts the files `relative` on the disk, each of them written out already (File::write_out), with one
    // flush of the file system for all of them where the system has one (Linux: syncfs), the way dpkg and
    // git pay for many small files; a single file, or every file where the system has no such flush, is
    // flushed on its own; on Windows the flush of one empties the disk's cache that the others were
    // written to. A failure names the file it met.
    void flush_written(std::span<const std::filesystem::path> relative) const;
    // Bytes the user may still write to the folder's file system.
    std::uint64_t free_space() const;

private:
#ifdef _WIN32
    std::filesystem::path system_path(const std::filesystem::path& relative) const;
    std::wstring long_form; // the folder's full path in the form that has no length limit
#endif
    std::filesystem::path folder_path;
    FolderLock lock;
};
