#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"

// What a player is told when an update is refused: `what` happened, that the game folder is as it was,
// and what to do. `detail`, the launcher's own words, goes in brackets.
std::string refused_update_text(const std::string& what, const std::string& detail);

// The refusal of an update that may not be the operator's.
std::string untrusted_update_text(const std::string& detail);

// The address of a manifest's detached signature: the manifest's own with ".minisig" appended.
std::string signature_url(const std::string& manifest_url);

// Fetches the minisign signature of the manifest `body` fetched from `manifest_url` (at most
// MAX_MINISIG_SIZE bytes) and checks it against `keys` ("RW..." lines). Throws std::runtime_error with the
// player's text (untrusted_update_text) when the signature is missing (404), not in minisign's form, made by
// another key, or does not hold for the manifest or its trusted comment; with the network's text when the
// signature cannot be fetched otherwise.
void check_manifest_signature(HttpClient& http, const std::string& manifest_url, std::string_view body,
                              const std::vector<std::string>& keys);
