/*
 * Builds a manifest in JSON from paths and contents, and has the test server serve it together
 * with the files it names. Entries get their size and digest from the same string that is served,
 * so the two agree unless a test builds a mismatch on purpose. The command builder then points a
 * run at that same manifest address.
 */
#include "support/published_game.h"

#include <openssl/evp.h>

std::string sha1_of(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so byte 0xa3 becomes "a3" and 0x0f keeps its zero as "0f"; the 20 bytes
        // of a SHA-1 give 40 characters.
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

nlohmann::json entry_for(const std::string& path, const std::string& content) {
    // The JSON library turns a braced list of pairs that each start with a string into an object,
    // not an array.
    return {{"path", path}, {"size", content.size()}, {"sha1", sha1_of(content)}};
}

void publish_manifest(TestServer& server, nlohmann::json files, const nlohmann::json& base_url) {
    const nlohmann::json base = base_url.is_null() ? nlohmann::json(server.url("/files/")) : base_url;
    server.serve(MANIFEST_PATH, nlohmann::json{{"base_url", base}, {"files", files}}.dump());
}

void publish_files(TestServer& server, const std::vector<std::pair<std::string, std::string>>& files) {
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
    // "--" ends the options, so a target that starts with a dash is still taken as a path; extra
    // options must go in before it.
    command.insert(command.end(), {"--", target.string()});
    return command;
}
