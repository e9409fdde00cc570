#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/branch.h"

// True for a path that names the same place from any working folder: on Windows a drive with a separator
// ("C:\", "C:/") or a network path ("\\server\share"); elsewhere one that starts with "/".
bool is_absolute_path(Branch branch, std::string_view path);

// The folder that a player means by the folder field's trimmed text `typed`: "~" alone or followed by a
// separator stands for `home`, everything else is taken as it stands. Throws std::runtime_error with a
// Czech sentence for a path that is still relative, which would land wherever the launcher was started,
// and for "~" when there is no home folder.
std::string typed_folder(Branch branch, std::string_view typed, const std::optional<std::string>& home);
