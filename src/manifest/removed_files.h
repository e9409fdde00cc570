#pragma once

#include <string>
#include <vector>

#include "manifest/manifest.h"

// What a release that lists the paths `listed` removes after the release `previous`: every file `previous`
// listed with a digest whose path is not listed any more, and every entry of its own "removed", so that a
// player who skips releases still meets them; without the paths listed again, also in another letter case
// (which Windows takes for the same file). Unique, in lower case, sorted by path, then by digest. Throws
// std::runtime_error for a path of `previous` that a launcher would refuse.
std::vector<RemovedFile> removed_after(const Manifest& previous, const std::vector<std::string>& listed);
