#pragma once

#include <cstdint>
#include <optional>

#include "manifest/manifest.h"
#include "platform/game_folder.h"
#include "sync/rename_batches.h"

// The checks a signed manifest passes beyond its signature: no older release than the folder took, none
// past its "expires" (`now`: Unix seconds), a SHA-1 and a size in every entry. `folder`: none when it does
// not exist yet. Returns the sequence when it is higher than the folder's (to be remembered once the run
// holds the folder). Throws std::runtime_error with the player's text.
std::optional<std::uint64_t> check_release(const Manifest& manifest, const GameFolder* folder,
                                           std::int64_t now);

// The highest sequence remembered in `folder` (SEQUENCE_FILE_NAME), 0 when there is none. Throws
// std::runtime_error when the file cannot be read or holds anything but a positive whole number.
std::uint64_t remembered_sequence(const GameFolder& folder);

// Remembers `sequence` in `folder`: writes it beside the file that holds it, to replace that file in one
// step with the first files of the release that `renames` puts in place. Throws FileError.
void remember_sequence(const GameFolder& folder, std::uint64_t sequence, RenameBatches& renames);
