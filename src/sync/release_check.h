#pragma once

#include <cstdint>
#include <optional>

#include "platform/game_folder.h"
#include "manifest/manifest.h"

// The checks a signed manifest passes beyond its signature, so that a server cannot turn a genuine one
// against the player: an older release replayed (its "sequence" lower than the highest this folder has
// taken), a release kept past its "expires", an entry without a SHA-1, whose bytes the server would choose,
// and an entry without a size, whose download the server could make endless. `folder`: the game folder,
// none when it does not exist yet. `now`: seconds since 1970-01-01 00:00 UTC. Returns the manifest's
// sequence when it is higher than the one remembered in the folder (to be remembered once the run holds
// the folder), no value otherwise. Throws std::runtime_error with the player's text.
std::optional<std::uint64_t> check_release(const Manifest& manifest, const GameFolder* folder,
                                           std::int64_t now);

// The highest sequence remembered in `folder` (SEQUENCE_FILE_NAME), 0 when there is none. Throws
// std::runtime_error when the file cannot be read or holds anything but a positive whole number.
std::uint64_t remembered_sequence(const GameFolder& folder);

// Remembers `sequence` in `folder`, replacing the file in one step. Throws std::runtime_error.
void remember_sequence(const GameFolder& folder, std::uint64_t sequence);
