#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_server.h"

// A game published on the in-process test server, the way the distribution server publishes one.

// Where the manifest lies on the test server: the path of the launcher's own manifest address.
inline const std::string MANIFEST_PATH = "/qel/manifest.json";

// Lower-case hexadecimal SHA-1 of `data`, from OpenSSL: a reference apart from the engine's own digest.
std::string sha1_of(const std::string& data);

// A manifest entry with the path, size and digest of `content`.
nlohmann::json entry_for(const std::string& path, const std::string& content);

// Serves at MANIFEST_PATH a manifest that lists `files`, with `base_url` (by default the server's "/files/").
// `files` is taken by value: a braced list of one entry, {entry_for(...)}, then makes an array, where a
// reference would bind to the entry itself.
void publish_manifest(TestServer& server, nlohmann::json files, const nlohmann::json& base_url = nullptr);

// Serves each (path, content) below "/files/" and a manifest that lists them with size and digest.
void publish_files(TestServer& server, const std::vector<std::pair<std::string, std::string>>& files);

// The command line of one qel_sync run into `target` against `server`: its manifest and its CA, no pause
// between attempts, then `options`.
std::vector<std::string> qel_sync_command(const TestServer& server, const std::filesystem::path& target,
                                          const std::vector<std::string>& options = {});

// A release that drops files, served on `server` (its "a" and "kept.dat" below "/files/"), and a game
// folder `game` that holds them in each way a removal must tell apart: a file of its listed bytes
// `old_map` (maps/old.map), one the player changed with a stopped download's .part beside it
// (changed.map), one the release lists again (kept.dat), a link (link.map, to `outside`/target), one that is
// not there (missing.map), one behind a linked folder (linked/old.map, the folder a link to `outside`), and
// what a stopped download of a dropped big file left (big.bin.part).
void publish_dropped_files(TestServer& server, const std::filesystem::path& game,
                           const std::filesystem::path& outside, const std::string& old_map);
