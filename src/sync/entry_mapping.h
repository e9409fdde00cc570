#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/branch.h"

// A manifest path as it goes into a download address: leading "/" dropped, every byte other than ASCII
// letters, digits and "-._~/" written as "%XX".
std::string encode_path(std::string_view rel_path);

// The download address of `rel_path` below the manifest's `base_url`. Throws std::runtime_error when
// `base_url` is not text or not an http or https address.
std::string remote_url(const nlohmann::json& base_url, std::string_view rel_path);

// The components that place `rel_path` in the game folder (empty ones dropped). Throws std::runtime_error
// for a path that would leave the folder (".."), hold a character the branch cannot take in a name, or
// name no file at all (no component, or a last component ".").
std::vector<std::string> local_components(std::string_view rel_path, Branch branch);

// The place of `rel_path` in `target_dir` on this system; throws as local_components does.
std::filesystem::path local_path(const std::filesystem::path& target_dir, std::string_view rel_path);
