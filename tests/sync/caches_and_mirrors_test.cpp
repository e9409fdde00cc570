// A run behind caches and mirrors: a file a cache keeps old is asked for past every cache, so that no player
// is stuck on it; a file comes from a mirror when the manifest's address fails; a manifest from the next of
// several addresses.

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/sync_runs.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::size_t MiB = 1024 * 1024;

std::vector<std::string> retries(const std::vector<std::string>& messages) {
    std::vector<std::string> found;
    for (const std::string& message : messages)
        if (message.starts_with("retry: "))
            found.push_back(message);
    return found;
}

class CachesAndMirrors : public ::testing::Test {
protected:
    TestServer server;
    TempDir dir;
    fs::path game = dir / "game";
};

TEST_F(CachesAndMirrors, AFileACacheKeepsOldIsAskedForPastEveryCache) {
    const std::string old_file = test_content(5 * MiB, 1);
    std::string new_file = old_file;
    new_file[3 * MiB] ^= 1;
    const struct {
        const char* name;
        json entry;
        std::string in_place;
    } cases[] = {
        {"a whole file", entry_for("big.pak", new_file), ""},
        // The chunk that changed comes from the cache first: the chunks are asked for again, past it.
        {"the chunks of a patch", chunked_entry_for("big.pak", new_file), old_file},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game);
        if (!c.in_place.empty())
            write_file(game / "big.pak", c.in_place);
        // A cache that keeps the release before: the first answer is the old file.
        server.script("/files/big.pak", {Reply::ok(old_file), Reply::ok(new_file)});
        publish_manifest(server, {c.entry});
        const std::size_t seen_before = server.seen().size();
        const std::vector<std::string> messages = run_sync(game, settings_for(server));
        EXPECT_EQ(messages.back(), "done: true");
        EXPECT_TRUE(read_file(game / "big.pak") == new_file);
        EXPECT_EQ(retries(messages).size(), 1u);

        std::vector<SeenRequest> file_requests;
        const std::vector<SeenRequest> seen = server.seen();
        for (std::size_t i = seen_before; i < seen.size(); ++i)
            if (seen[i].target.starts_with("/files/big.pak"))
                file_requests.push_back(seen[i]);
        ASSERT_EQ(file_requests.size(), 2u);
        EXPECT_EQ(file_requests[0].target, "/files/big.pak") << "the first request as always";
        EXPECT_EQ(file_requests[0].cache_control, "");
        EXPECT_EQ(file_requests[1].target, "/files/big.pak?sha1=" + sha1_of(new_file));
        EXPECT_EQ(file_requests[1].cache_control, "no-cache");
    }
}

// The mirror tests, once one request at a time and once looking ahead, where the fetches ahead must go
// where the entries' own attempts would.
class Mirrored : public CachesAndMirrors, public ::testing::WithParamInterface<bool> {
protected:
    SyncSettings settings(double http_timeout = 5) const {
        SyncSettings s = settings_for(server, http_timeout);
        if (!GetParam())
            s.look_ahead = NO_LOOK_AHEAD;
        return s;
    }
};

TEST_P(Mirrored, AFileComesFromAMirrorWhenAnAddressFails) {
    const std::string a = test_content(1000, 1);
    const std::string b = test_content(2000, 2);
    const std::string refusing = refusing_url("/files/");
    // 100 bytes every half second, never silent for the time-out.
    const Reply trickle = Reply::trickled(a, 100, std::chrono::milliseconds(500));
    const struct {
        const char* name;
        std::string base_url;
        std::vector<Reply> base_a; // what the manifest's address answers for "a"
        std::string failure;       // of a's first attempt, which names the address
        int base_b_requests;       // of "b" at the manifest's address
        double http_timeout = 5;
    } cases[] = {
        {"wrong bytes", server.url("/files/"), {Reply::ok("an old a")}, "Hash nesouhlasí", 0},
        {"no connection", refusing, {}, "K serveru se nepodařilo připojit", 0},
        // A failure that is no fault of the address's: it gets its next turn.
        {"status 503", server.url("/files/"), {Reply::with_status(503), Reply::ok(a)}, "HTTP 503", 1},
        // Too slow: the mirror's turn comes after it, as after a stall.
        {"a trickle", server.url("/files/"), {trickle, Reply::ok(a)}, "data příliš pomalu", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game);
        server.script("/files/a", c.base_a);
        server.script("/files/b", {Reply::ok(b)});
        server.script("/mirror/a", {Reply::ok(a)});
        server.script("/mirror/b", {Reply::ok(b)});
        json manifest = {{"base_url", c.base_url},
                         {"mirrors", {server.url("/mirror/")}},
                         {"files", {entry_for("a", a), entry_for("b", b)}}};
        server.serve(MANIFEST_PATH, manifest.dump());
        const std::vector<std::string> messages = run_sync(game, settings(c.http_timeout));
        EXPECT_EQ(messages.back(), "done: true");
        EXPECT_EQ(read_file(game / "a"), a);
        EXPECT_EQ(read_file(game / "b"), b);
        const std::vector<std::string> failed = retries(messages);
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_THAT(failed[0], HasSubstr(c.failure));
        EXPECT_THAT(failed[0], HasSubstr(c.base_url + "a"));
        EXPECT_EQ(server.requests("/mirror/a"), 1) << "the second attempt goes to the mirror";
        // Looking ahead, b may have been asked for at the manifest's address before a's failure passed it
        // over: that fetch is dropped, and b's bytes come from where the entry's own attempt goes.
        if (GetParam())
            EXPECT_LE(server.requests("/files/b"), 1);
        else
            EXPECT_EQ(server.requests("/files/b"), c.base_b_requests);
        EXPECT_EQ(server.requests("/mirror/b"), 1 - c.base_b_requests);
    }
}

TEST_P(Mirrored, AnAddressPassedOverIsAskedForNoFurtherFileAndEachFailureIsChargedWhereItsBytesCameFrom) {
    // The manifest's address sends an old version of every small file; the mirror has them right. One
    // failed attempt passes the address over, as one that would not connect is: the fetches ahead from it
    // are dropped, and no failure is charged to the mirror.
    json files = json::array();
    for (int i = 0; i < 20; ++i) {
        const std::string name = "f" + std::to_string(i);
        const std::string content = test_content(1000 + i, i);
        server.serve("/files/" + name, "an old " + name);
        server.serve("/mirror/" + name, content);
        files.push_back(entry_for(name, content));
    }
    const std::string big = test_content(6 * MiB, 99); // streamed at its turn, never fetched ahead
    server.serve("/files/big.pak", "an old big.pak");
    server.serve("/mirror/big.pak", big);
    files.push_back(entry_for("big.pak", big));
    server.serve(
        MANIFEST_PATH,
        json{{"base_url", server.url("/files/")}, {"mirrors", {server.url("/mirror/")}}, {"files", files}}
            .dump());

    const std::vector<std::string> messages = run_sync(game, settings());
    EXPECT_EQ(messages.back(), "done: true");
    const std::vector<std::string> failed = retries(messages);
    ASSERT_EQ(failed.size(), 1u) << "one failed attempt passes the address over";
    EXPECT_THAT(failed[0], HasSubstr(server.url("/files/f0")));
    EXPECT_EQ(server.requests("/files/big.pak"), 0);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(server.requests("/mirror/f" + std::to_string(i)), 1) << i;
    EXPECT_TRUE(read_file(game / "big.pak") == big);
}

INSTANTIATE_TEST_SUITE_P(OneAtATimeAndAhead, Mirrored, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& mode) {
                             return mode.param ? "LookingAhead" : "OneAtATime";
                         });

TEST_F(CachesAndMirrors, TheManifestComesFromTheNextAddressWhenOneFails) {
    publish_files(server, {{"a", "a"}});
    SyncSettings settings = settings_for(server);
    settings.manifest_urls = {refusing_url(MANIFEST_PATH), server.url("/missing.json"),
                              server.url(MANIFEST_PATH)};
    EXPECT_EQ(run_sync(game, settings).back(), "done: true");
    EXPECT_EQ(read_file(game / "a"), "a");

    settings.manifest_urls = {refusing_url(MANIFEST_PATH), server.url("/missing.json")};
    const std::vector<std::string> messages = run_sync(game, settings);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_THAT(messages[messages.size() - 2], HasSubstr(server.url("/missing.json"))) << "the last failure";
}

TEST_F(CachesAndMirrors, EveryRequestNamesTheLaunchersVersionSystemAndKeys) {
    publish_files(server, {{"a", "a"}});
    EXPECT_EQ(run_sync(game, settings_for(server)).back(), "done: true");
    for (const SeenRequest& request : server.seen())
        EXPECT_EQ(request.user_agent, std::string("QeL-Launcher/") + LAUNCHER_VERSION + " (Linux; no keys)");
}

} // namespace
