#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// The file operations of a publication in the folder a web server serves. Every failure throws
// std::runtime_error in the operator's words: what could not be done, with which path, and the system's
// words in brackets.

// Every file a publication writes is readable by all, so that the web server can serve it.
inline constexpr unsigned PUBLIC_FILE_MODE = 0644;

// Creates `folder` with its missing parents; an existing folder is fine.
void make_folder(const std::filesystem::path& folder);

// Writes the new file `path` holding `content`; it is on the disk when this returns.
void write_public_file(const std::filesystem::path& path, std::string_view content);

// Copies `source` to the new file `copy`, which is on the disk when this returns; returns the lower-case
// SHA-1 of the bytes copied, so that the caller sees a source that changed since it was described.
std::string copy_public_file(const std::filesystem::path& source, const std::filesystem::path& copy);

// Makes `link` a second name of the file `target`. False when the file system refuses (no hard links
// there, too many names of one file): the caller copies instead.
bool link_file(const std::filesystem::path& target, const std::filesystem::path& link);

// Renames `from` to `to` in one step, replacing a file that stands at `to`.
void put_in_place(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames the folder `from` to `to`, where nothing stands, in one step.
void put_folder_in_place(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes `link` a symbolic link to `target` (a path relative to the link's folder); nothing may stand there.
void make_link(const std::filesystem::path& target, const std::filesystem::path& link);

// Where the symbolic link `link` leads, as written; empty when no link stands there.
std::filesystem::path link_target(const std::filesystem::path& link);

// Puts the names made, renamed and removed in `folder` on the disk, as a rename into it needs before it is
// announced; with `below`, in every folder below it too.
void flush_public_folder(const std::filesystem::path& folder, bool below = false);

// Removes `path` with everything below it; nothing there is fine.
void remove_tree(const std::filesystem::path& path);

// The whole text of the file `path`, which must hold at most `max_bytes`.
std::string read_public_file(const std::filesystem::path& path, std::uint64_t max_bytes);
