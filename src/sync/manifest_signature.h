#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"

// An update refused as not the operator's, or not one to take: the text is the player's. A cache between the
// launcher and the server may cause it (an old signature beside a new manifest, an old manifest), so a run
// that meets it looks once more past every cache before it refuses.
class RefusedUpdate : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a player is told when an update is refused: `what` happened, that the game folder is as it was,
// and what to do. `detail`, the launcher's own words, goes in brackets.
std::string refused_update_text(const std::string& what, const std::string& detail);

// The refusal of an update that may not be the operator's.
std::string untrusted_update_text(const std::string& detail);

// The refusal of an update signed by no key this launcher knows, with no signature of any of its keys
// beside it: the launcher is older than the operator's key, and a current one is at DOWNLOAD_URL.
std::string too_old_launcher_text(const std::string& detail);

// The address of a manifest's detached signature: the manifest's own with ".minisig" appended; with a key id
// ("{manifest}.{id}.minisig"), the signature that key made, which an operator publishes while moving from one
// key to another.
std::string signature_url(const std::string& manifest_url, const std::string& key_id = "");

// Checks the manifest `body` fetched from `manifest_url` against `keys` ("RW..." lines): the minisign
// signature beside it (at most MAX_MINISIG_SIZE bytes), and when another key made that one, the signature of
// each pinned key, for a launcher that knows only the new key or only the old one while the operator moves
// from one to the other: the first of those that holds is taken, and when none does, the first one's failure
// stands. Requests carry `cache_query` (see past_caches_url) when it is not empty. Throws
// RefusedUpdate with the player's text when the signature is missing (404), not in minisign's form, made
// by no key of the launcher's while no pinned key's own signature is on the server (too_old_launcher_text),
// or does not hold for the manifest or its trusted comment; std::runtime_error with the network's text
// when a signature cannot be fetched.
void check_manifest_signature(HttpClient& http, const std::string& manifest_url, std::string_view body,
                              const std::vector<std::string>& keys, const std::string& cache_query);
