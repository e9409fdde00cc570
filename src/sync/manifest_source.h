#pragma once

#include <cstdint>
#include <optional>

#include "manifest/manifest.h"
#include "net/http_client.h"
#include "platform/game_folder.h"
#include "sync/settings.h"

// The manifest a run takes, the address it came from, and the release sequence to remember once the run
// holds the folder.
struct TakenManifest {
    Manifest manifest;
    std::string url;
    std::optional<std::uint64_t> new_sequence;
    std::string text; // the manifest as it came, for a caller that keeps it (the launcher's own update)
};

// Fetches the manifest from the first of the settings' manifest addresses that gives one, and when the run
// trusts keys, checks its signature and its release (against `folder`; none when it does not exist yet).
// When those refuse it, the manifest and its signature are fetched once more past every cache (a cache may
// hold an old signature beside a new manifest, or an old manifest), and only a second refusal stands for
// that address; the next address is tried then as after a failure. When no address gives a manifest, throws
// the first refusal (RefusedUpdate with the player's text), or without one the last address's failure.
TakenManifest take_manifest(HttpClient& http, const SyncSettings& settings, const GameFolder* folder);
