/*
 * Turns the error numbers of the C library and of Windows into one small set of problems, and each
 * problem into a Czech sentence for the player. A failed call's number goes through errno_error,
 * windows_file_error or windows_rename_error, which choose the FileProblem and fetch the system's
 * own words. The FileError constructor then builds the text from both. The two mappings and the
 * sentence depend only on their arguments, so the Windows rule can run on any system; only the
 * functions that ask Windows for its words are compiled there alone.
 */
#include "platform/file_error.h"

#include <cerrno>
#include <system_error>

#include "platform/utf8_path.h"

#ifdef _WIN32
#include "platform/windows_error.h"
#endif

namespace {

// Windows' error codes (winerror.h), named here so that the rule builds and is tested on every system.
constexpr unsigned long WIN_FILE_NOT_FOUND = 2;
constexpr unsigned long WIN_PATH_NOT_FOUND = 3;
constexpr unsigned long WIN_ACCESS_DENIED = 5;
constexpr unsigned long WIN_INVALID_DRIVE = 15;
constexpr unsigned long WIN_WRITE_PROTECT = 19;
constexpr unsigned long WIN_SHARING_VIOLATION = 32;
constexpr unsigned long WIN_LOCK_VIOLATION = 33;
constexpr unsigned long WIN_HANDLE_DISK_FULL = 39;
constexpr unsigned long WIN_BUFFER_OVERFLOW = 111; // "The file name is too long"
constexpr unsigned long WIN_DISK_FULL = 112;
constexpr unsigned long WIN_FILENAME_EXCED_RANGE = 206;
constexpr unsigned long WIN_DIRECTORY = 267; // "The directory name is invalid": a file where a folder must be
constexpr unsigned long WIN_USER_MAPPED_FILE = 1224;
constexpr unsigned long WIN_DISK_QUOTA_EXCEEDED = 1295;

} // namespace

// Total over int: a number without a case, 0 included, becomes `other`, whose sentence is the
// general one with the system's words added.
FileProblem problem_of_errno(int error_number) {
    switch (error_number) {
    case ENOSPC:
#ifdef EDQUOT
    // Guarded because not every system defines this number; without the guard the file would not
    // build there.
    case EDQUOT:
#endif
        return FileProblem::no_space;
    case EACCES:
    case EPERM:
        return FileProblem::no_permission;
    case EROFS:
        return FileProblem::read_only;
    case EISDIR:
        return FileProblem::folder_in_the_way;
    case ENOTDIR:
        return FileProblem::not_a_folder;
    case ENOENT:
        return FileProblem::missing;
    case EBUSY:
#ifdef ETXTBSY
    case ETXTBSY:
#endif
        return FileProblem::in_use;
    case ENAMETOOLONG:
        return FileProblem::too_long;
    default:
        return FileProblem::other;
    }
}

// No code here gives folder_in_the_way. A code without a case becomes `other`, which counts as
// passing in is_lasting.
FileProblem problem_of_windows_error(unsigned long code) {
    switch (code) {
    case WIN_DISK_FULL:
    case WIN_HANDLE_DISK_FULL:
    case WIN_DISK_QUOTA_EXCEEDED:
        return FileProblem::no_space;
    case WIN_ACCESS_DENIED:
        return FileProblem::no_permission;
    case WIN_WRITE_PROTECT:
        return FileProblem::read_only;
    case WIN_DIRECTORY:
        return FileProblem::not_a_folder;
    case WIN_FILE_NOT_FOUND:
    case WIN_PATH_NOT_FOUND:
    // A drive that is not there counts as a missing path, like a missing file or folder.
    case WIN_INVALID_DRIVE:
        return FileProblem::missing;
    case WIN_SHARING_VIOLATION:
    case WIN_LOCK_VIOLATION:
    case WIN_USER_MAPPED_FILE:
        return FileProblem::in_use;
    case WIN_FILENAME_EXCED_RANGE:
    case WIN_BUFFER_OVERFLOW:
        return FileProblem::too_long;
    default:
        return FileProblem::other;
    }
}

// Names the two passing problems, so an enumerator added later counts as lasting until it is
// listed here.
bool is_lasting(FileProblem problem) {
    return problem != FileProblem::in_use && problem != FileProblem::other;
}

// The switch has no default, so a compiler can warn when a new FileProblem lacks its sentence.
// `path` goes into the text as it is given.
std::string file_problem_text(Branch branch, FileProblem problem, const std::string& path) {
    switch (problem) {
    case FileProblem::no_space:
        return "Na disku není dost místa pro " + path + ". Uvolni místo a zkus to znovu.";
    case FileProblem::no_permission:
        return "Spouštěč nemá oprávnění pracovat s " + path + ". Vyber složku, do které smíš zapisovat.";
    case FileProblem::read_only:
        // Windows says so of a write-protected medium; elsewhere it is a file system mounted read-only.
        return path + " leží na disku, na který nelze zapisovat. " +
               (branch == Branch::windows ? "Zruš u disku ochranu proti zápisu" : "Připoj disk pro zápis") +
               ", nebo vyber složku na jiném disku.";
    case FileProblem::folder_in_the_way:
        return "Na místě souboru " + path + " je složka. Přesuň ji nebo smaž a zkus to znovu.";
    case FileProblem::not_a_folder:
        return "Cesta " + path + " vede přes soubor tam, kde má být složka.";
    case FileProblem::missing:
        return path + " neexistuje: složka hry nebo její část zmizela.";
    case FileProblem::in_use:
        return path + " právě používá jiný program (třeba běžící hra). Ukonči ho a zkus to znovu.";
    case FileProblem::too_long:
        return "Název nebo cesta " + path +
               " je pro tento disk příliš dlouhá. Vyber složku hry s kratší cestou, nebo na jiném disku.";
    case FileProblem::other:
        break;
    }
    return "Se souborem " + path + " nelze pracovat.";
}

// The base class gets the finished text first. For EIO that is the general sentence plus the
// system's words in brackets; for ENOSPC the sentence stands alone, and the words are kept only in
// system_text.
FileError::FileError(FileProblem what_went_wrong, const std::filesystem::path& file_path,
                     const std::string& system_words)
    : std::runtime_error(file_problem_text(HOST_BRANCH, what_went_wrong, path_to_utf8(file_path)) +
                         (what_went_wrong == FileProblem::other ? " (" + system_words + ")" : "")),
      problem(what_went_wrong), path(file_path), system_text(system_words) {}

// The number comes by value, so work done here on the text cannot change it, even if that work
// sets errno.
FileError errno_error(int error_number, const std::filesystem::path& path) {
    return FileError(problem_of_errno(error_number), path, std::generic_category().message(error_number));
}

#ifdef _WIN32
FileError windows_file_error(unsigned long code, const std::filesystem::path& path) {
    return FileError(problem_of_windows_error(code), path, windows_error_text(code));
}

// Code 5 gives in_use here, which is_lasting calls passing; the same code through
// windows_file_error gives no_permission, which is lasting.
FileError windows_rename_error(unsigned long code, const std::filesystem::path& path) {
    // Windows refuses to replace a program that runs, or a file another program holds open, as "access
    // denied": the game itself, a virus scanner. That passes; a lack of rights shows earlier, when the
    // temporary beside the file is created.
    if (code == WIN_ACCESS_DENIED)
        return FileError(FileProblem::in_use, path, windows_error_text(code));
    // Other codes keep their usual meaning: 112 is still no_space.
    return windows_file_error(code, path);
}
#endif
