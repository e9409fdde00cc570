#pragma once

#include <filesystem>
#include <functional>

#include "manifest/manifest.h"
#include "platform/game_folder.h"

// True when the file at `place` in `folder` is current for `entry`: its digest matches the listed one, or
// without a digest its size the listed size. Anything else standing there (a pipe, a device, a folder) is
// not, and is never opened in a way that could wait; nor is a file that cannot be read. `between_reads`
// runs before every read of the file; what it throws (a stop) comes out of this call.
bool is_current(const GameFolder& folder, const std::filesystem::path& place, const ManifestEntry& entry,
                const std::function<void()>& between_reads);
