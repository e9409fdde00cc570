#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "self_update/launcher_release.h"
#include "sync/settings.h"

// One thing wrong with a publication: the address a launcher would ask, and what it would meet there.
struct PublicationProblem {
    std::string url;
    std::string what;
};

// What a check of a publication found.
struct PublicationReport {
    std::string manifest_url; // the address the manifest came from
    std::optional<std::uint64_t> sequence;
    std::optional<std::int64_t> expires;     // Unix seconds
    std::size_t files = 0;                   // distinct paths listed
    std::uint64_t bytes = 0;                 // their listed sizes together
    std::size_t addresses = 0;               // the manifest's base_url and its mirrors
    std::optional<LauncherRelease> launcher; // what a release of the launcher itself says of itself
    std::vector<std::string> warnings;
    std::vector<PublicationProblem> problems;
};

// Days before its expiry from which a manifest is reported as about to expire.
inline constexpr std::int64_t EXPIRY_WARNING_DAYS = 7;

// Checks a publication as the launchers will meet it: the manifest fetched and its signature and release
// checked as a run does them (a refusal throws, with the player's text), and with several keys once more
// as a launcher that pins each key alone (a refusal is a problem at the address of the signature that
// launcher takes); then every listed file at the manifest's address and at each mirror: there, of the listed
// size, answering a request for a part of it as chunks need one, a request for its rest guarded by its
// validator as a cut download needs one, and for a file with chunks a request for one chunk as a patch asks
// for it, whose bytes must be the listed chunk's; with `every_byte`, also the SHA-1 of the whole file. Throws
// std::runtime_error when the manifest cannot be had.
// With `launcher_platform`, the manifest is a release of the launcher itself, checked as the launchers of
// that platform take it (a refusal is a problem at the manifest's address).
PublicationReport check_publication(HttpClient& http, const SyncSettings& settings, bool every_byte,
                                    const std::optional<std::string>& launcher_platform = std::nullopt);
