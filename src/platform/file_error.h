#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/branch.h"

// What stood in the way of a file operation, as far as it tells a player what to do about it. A pause and a
// new attempt heal only `in_use` (a running game, a virus scanner) and `other`; the rest stay until the
// player acts.
enum class FileProblem {
    no_space,          // the disk or the user's quota is full
    no_permission,     // the user may not read or write there
    read_only,         // the file system is mounted read-only, or the medium is write-protected
    folder_in_the_way, // a folder stands where a file goes
    not_a_folder,      // a file stands where a folder must be
    missing,           // the file or a folder on its way is not there (the game folder deleted, say)
    in_use,            // another program holds the file
    too_long,          // a name or a path longer than the system or the file system takes
    other,
};

// The problem of a system error number (errno).
FileProblem problem_of_errno(int error_number);

// The problem of a Windows error code (GetLastError), on any system, so that the rule can be tested anywhere.
FileProblem problem_of_windows_error(unsigned long code);

// True for the problems a pause cannot heal.
bool is_lasting(FileProblem problem);

// What a player reads about `problem` at `path` (UTF-8, as shown): a Czech sentence that names the path,
// says what stands in the way and, where the player can do something, what. `branch` says whose system the
// advice is for (a disk is made writable one way on Windows, another elsewhere).
std::string file_problem_text(Branch branch, FileProblem problem, const std::string& path);

// A failed operation on a file or folder. Its text is the sentence of file_problem_text; the system's own
// words follow in brackets only for a problem the sentence cannot name (FileProblem::other).
class FileError : public std::runtime_error {
public:
    FileError(FileProblem what_went_wrong, const std::filesystem::path& file_path,
              const std::string& system_words);

    const FileProblem problem;
    // The path and the system's own words, for a caller who speaks to someone other than a player.
    const std::filesystem::path path;
    const std::string system_text;
};

// A FileError for the errno value `error_number` (the system's text is strerror's).
FileError errno_error(int error_number, const std::filesystem::path& path);

#ifdef _WIN32
// A FileError for the Windows error code `code` (the system's text is FormatMessage's).
FileError windows_file_error(unsigned long code, const std::filesystem::path& path);
// The same for a failed rename onto `path`, where "access denied" means that a program holds the file.
FileError windows_rename_error(unsigned long code, const std::filesystem::path& path);
#endif
