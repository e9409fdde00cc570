#pragma once

#include <filesystem>

#include "manifest/manifest.h"
#include "platform/game_folder.h"

// True when the file at `place` in `folder` is current for `entry`: its digest matches the listed one, or
// without a digest its size the listed size. Anything else standing there (a pipe, a device, a folder) is
// not, and is never opened in a way that could wait; nor is a file that cannot be read.
bool is_current(const GameFolder& folder, const std::filesystem::path& place, const ManifestEntry& entry);
