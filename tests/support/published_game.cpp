/*
 * Builds what a game release looks like to the sync program and puts it on the in-process test
 * server. File contents are served below "/files/", and a JSON manifest lists each with path, size
 * and SHA-1 computed from the same string, so the two agree unless a test publishes its own
 * entries. The last function also prepares the player's folder for a release that removes files.
 */
#include "support/published_game.h"

#include <openssl/evp.h>

#include "support/temp_dir.h"

std::string sha1_of(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half of the byte first: 0x2f becomes "2" and then "f". The 20 bytes of a SHA-1 give
        // 40 digits.
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

nlohmann::json entry_for(const std::string& path, const std::string& content) {
    // A braced list of pairs that each start with a string becomes a JSON object, not an array.
    return {{"path", path}, {"size", content.size()}, {"sha1", sha1_of(content)}};
}

void publish_manifest(TestServer& server, nlohmann::json files, const nlohmann::json& base_url) {
    // Null stands for the default address; any other JSON value goes into the manifest as given,
    // even one that isn't a string, so tests can publish malformed manifests.
    const nlohmann::json base = base_url.is_null() ? nlohmann::json(server.url("/files/")) : base_url;
    server.serve(MANIFEST_PATH, nlohmann::json{{"base_url", base}, {"files", files}}.dump());
}

void publish_files(TestServer& server, const std::vector<std::pair<std::string, std::string>>& files) {
    // Explicitly an array, so that an empty list of files is published as [] and not as null.
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& [path, content] : files) {
        server.serve("/files/" + path, content);
        entries.push_back(entry_for(path, content));
    }
    publish_manifest(server, entries);
}

std::vector<std::string> qel_sync_command(const TestServer& server, const std::filesystem::path& target,
                                          const std::vector<std::string>& options) {
    std::vector<std::string> command = {QEL_SYNC_PATH,
                                        "--manifest-url",
                                        server.url(MANIFEST_PATH),
                                        "--ca-file",
                                        server.ca_file(),
                                        "--retry-delay",
                                        "0"};
    command.insert(command.end(), options.begin(), options.end());
    // The options must come before "--", which by convention ends them, so the target is read as a
    // path even if it starts with a dash.
    command.insert(command.end(), {"--", target.string()});
    return command;
}

void publish_dropped_files(TestServer& server, const std::filesystem::path& game,
                           const std::filesystem::path& outside, const std::string& old_map) {
    // A removal entry has no size, only the digest of the bytes the release once shipped.
    const auto removed = [](const std::string& path, const std::string& content) {
        return nlohmann::json{{"path", path}, {"sha1", sha1_of(content)}};
    };
    server.serve("/files/a", "a");
    server.serve("/files/kept.dat", "listed again");
    // kept.dat is in both lists: its removal digest matches the player's old copy, so the digest
    // alone would call for deleting a file the release still has.
    const nlohmann::json manifest = {
        {"base_url", server.url("/files/")},
        {"files", {entry_for("a", "a"), entry_for("kept.dat", "listed again")}},
        {"removed",
         {removed("maps/old.map", old_map), removed("changed.map", old_map),
          removed("kept.dat", "what it held before"), removed("link.map", old_map),
          removed("missing.map", old_map), removed("linked/old.map", old_map),
          removed("big.bin", "the whole of big.bin")}}};
    server.serve(MANIFEST_PATH, manifest.dump());
    // Both files outside hold exactly `old_map`, so a removal that followed link.map or the linked
    // folder would find a matching digest and delete data outside the game; a test can see that by
    // their absence.
    write_file(outside / "target", old_map);
    write_file(outside / "old.map", old_map);
    write_file(game / "maps" / "old.map", old_map);
    // The content differs from `old_map`, so its digest doesn't match the removal entry.
    write_file(game / "changed.map", "the player's own map");
    write_file(game / "changed.map.part", "half of a download");
    write_file(game / "kept.dat", "what it held before");
    std::filesystem::create_symlink(outside / "target", game / "link.map");
    std::filesystem::create_symlink(outside, game / "linked");
    // The first 12 of the 20 bytes of "the whole of big.bin"; there is no big.bin beside it.
    write_file(game / "big.bin.part", "the whole of");
}
