/*
 * Splits, joins and compares paths purely as text, by the rules of the branch passed in, without
 * asking the file system. folder_of and file_name_of first set aside the drive part, so that their
 * search for a separator cannot cut into a server or share name.
 */
#include "platform/branch.h"

#include <algorithm>

#include "platform/ascii.h"

namespace {

bool is_drive_letter_prefix(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// Length of the drive part of a Windows path: "C:" or the "\\server\share" of a network path.
std::size_t windows_drive_length(std::string_view path) {
    const auto sep = [](char c) { return c == '\\' || c == '/'; };
    // A third separator in a row rules out a network path, and the text then counts as having no
    // drive.
    if (path.size() >= 2 && sep(path[0]) && sep(path[1]) && (path.size() == 2 || !sep(path[2]))) {
        std::size_t server_end = 2;
        while (server_end < path.size() && !sep(path[server_end]))
            ++server_end;
        if (server_end == path.size() || server_end == 2)
            return 0;
        std::size_t share_end = server_end + 1;
        while (share_end < path.size() && !sep(path[share_end]))
            ++share_end;
        // The drive part of "\\srv\data\x" is its first 10 characters; with an empty share name
        // there is none.
        return share_end == server_end + 1 ? 0 : share_end;
    }
    return is_drive_letter_prefix(path) ? 2 : 0;
}

} // namespace

bool is_path_separator(Branch branch, char c) {
    return c == '/' || (branch == Branch::windows && c == '\\');
}

std::string join_path(Branch branch, std::string_view folder, std::string_view name) {
    std::string joined(folder);
    // "C:name" is relative to the drive's current folder; a separator added here would turn it
    // into a path from the root.
    const bool bare_drive = branch == Branch::windows && folder.size() == 2 && is_drive_letter_prefix(folder);
    if (!folder.empty() && !is_path_separator(branch, folder.back()) && !bare_drive)
        joined += branch == Branch::windows ? '\\' : '/';
    joined += name;
    return joined;
}

std::string folder_of(Branch branch, std::string_view path) {
    // "C:\a\b.txt" splits into "C:" and "\a\", giving "C:\a"; for "C:\b.txt" the head is a lone
    // "\", which stays, giving "C:\".
    const std::size_t drive = branch == Branch::windows ? windows_drive_length(path) : 0;
    std::string_view rest = path.substr(drive);
    std::size_t cut = rest.size();
    while (cut > 0 && !is_path_separator(branch, rest[cut - 1]))
        --cut;
    std::string_view head = rest.substr(0, cut);
    std::size_t end = head.size();
    while (end > 0 && is_path_separator(branch, head[end - 1]))
        --end;
    if (end > 0)
        head = head.substr(0, end); // trailing separators go, a root of separators only stays
    return std::string(path.substr(0, drive)) + std::string(head);
}

std::string file_name_of(Branch branch, std::string_view path) {
    const std::size_t drive = branch == Branch::windows ? windows_drive_length(path) : 0;
    std::size_t start = path.size();
    while (start > drive && !is_path_separator(branch, path[start - 1]))
        --start;
    return std::string(path.substr(start));
}

bool same_file_name(Branch branch, std::string_view a, std::string_view b) {
    if (branch == Branch::other)
        return a == b;
    return equal_ignoring_ascii_case(a, b);
}

std::string windows_long_path(std::string_view full_path) {
    std::string path(full_path);
    // Comes first, so that the prefix tests below also recognise a network path written with "/".
    std::replace(path.begin(), path.end(), '/', '\\');
    if (path.starts_with("\\\\?\\"))
        return path;
    // Three characters are the root of a drive, "C:\", which needs its backslash.
    while (path.size() > 3 && path.back() == '\\')
        path.pop_back();
    if (path.starts_with("\\\\"))
        return "\\\\?\\UNC\\" + path.substr(2);
    return "\\\\?\\" + path;
}
