#pragma once

#include <string>
#include <string_view>

// Where Windows and the other systems differ, the rule is a plain function that takes the branch as a
// value, so that the rules of both branches run on any machine.
enum class Branch { windows, other };

#ifdef _WIN32
inline constexpr Branch HOST_BRANCH = Branch::windows;
#else
inline constexpr Branch HOST_BRANCH = Branch::other;
#endif

// True for a character that separates path components: "/" everywhere, "\" too on Windows.
bool is_path_separator(Branch branch, char c);

// `folder` and `name` with one separator between them ("\" on Windows, "/" elsewhere), none when the folder
// is empty, already ends with a separator or, on Windows, is a bare drive such as "C:".
std::string join_path(Branch branch, std::string_view folder, std::string_view name);

// The part of `path` before its last separator, without trailing separators unless only a root would be
// left ("/", "C:\", "\\server\share\"); "" when the path has no separator.
std::string folder_of(Branch branch, std::string_view path);

// The part of `path` after its last separator and after a Windows drive ("Qel.exe" of "C:Qel.exe").
std::string file_name_of(Branch branch, std::string_view path);

// True when the two names name the same entry of a folder: Windows ignores the case of letters (compared
// here for ASCII letters, enough for names that are ASCII on one side), the other systems do not.
bool same_file_name(Branch branch, std::string_view a, std::string_view b);

// The form of a full Windows path (as GetFullPathNameW gives it) that the system takes past 260 characters:
// "\\?\C:\..." for a drive path, "\\?\UNC\server\share\..." for a network path, "\" for every "/", no
// trailing separator but that of a drive's root. A path already in that form comes back as it is.
std::string windows_long_path(std::string_view full_path);
