#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/branch.h"

// A download goes to a temporary beside its file, under the file's name with this added.
inline constexpr std::string_view PART_SUFFIX = ".part";

// The file in the game folder where a run of a signed manifest keeps the highest sequence it has taken.
inline constexpr std::string_view SEQUENCE_FILE_NAME = ".qel-sequence";

// A manifest path as it goes into a download address: leading "/" dropped, every byte other than ASCII
// letters, digits and "-._~/" written as "%XX".
std::string encode_path(std::string_view rel_path);

// The download address of `rel_path` below the manifest's `base_url`. Throws std::runtime_error when
// `base_url` is not an http or https address.
std::string remote_url(std::string_view base_url, std::string_view rel_path);

// The components that place `rel_path` in the game folder (empty ones dropped). Throws std::runtime_error
// for a path that would leave the folder or spell a place a second way (".." and "."), name no file, take a
// name of the launcher's own (a ".part" temporary, SEQUENCE_FILE_NAME) or one too long for the file system;
// on Windows also a name that Windows cannot store or stores under another spelling.
std::vector<std::string> local_components(std::string_view rel_path, Branch branch);

// The place of `rel_path` in `target_dir` on this system; throws as local_components does.
std::filesystem::path local_path(const std::filesystem::path& target_dir, std::string_view rel_path);

// The place of `rel_path` relative to the game folder on this system; throws as local_components does.
std::filesystem::path relative_place(std::string_view rel_path);

// The components of a place as one text that is equal for two places exactly when they are one file on
// `branch`: compared letter for letter elsewhere, without regard to case (beyond ASCII) on Windows.
std::string place_key(const std::vector<std::string>& components, Branch branch);
