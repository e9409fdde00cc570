// Release day behind caches: an origin nginx and caching nginx edges in front of it, as a CDN puts them,
// players syncing through them while the operator publishes with qel_publish, and the operator's old road
// (files replaced in place) through a warm cache. Each case prints its figures: exit statuses, failed
// attempts, seconds, and the bytes the origin served against those the edges served.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/minisign.h"
#include "support/nginx_server.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {

namespace fs = std::filesystem;
using ::testing::AnyOf;
using ::testing::Eq;

constexpr std::size_t MiB = 1024 * 1024;

// The origin as the README's road serves it: release folders immutable, the manifest and its signatures
// asked again every time; the old road's files without any caching headers.
const std::string ORIGIN =
    "location /qel/files/ { add_header Cache-Control \"public, max-age=31536000, immutable\"; }\n"
    "location ~ \\.(json|minisig)$ { add_header Cache-Control \"no-cache\"; }\n";

// What an edge caches besides what the origin lets it.
enum class EdgeKeeps { files, signatures, manifests };

// A caching nginx in front of `origin`, keeping a file for 10 minutes where the origin says nothing, as a
// CDN edge does; `keeps` the manifest's signatures, or the manifest and its signatures, for 10 minutes too,
// whatever the origin says, as an edge set up carelessly does. `slowly`: each answer at 4 MB/s.
std::unique_ptr<NginxServer> edge(const NginxServer& origin, const fs::path& root, EdgeKeeps keeps,
                                  bool slowly = false) {
    const std::string pass = "proxy_pass " + origin.url("") +
                             ";\n proxy_ssl_verify off;\n proxy_http_version 1.1;\n"
                             " proxy_cache edge;\n proxy_cache_valid 200 206 10m;\n proxy_cache_lock on;\n" +
                             std::string(slowly ? " limit_rate 4m;\n" : "");
    std::string config = "location / {\n" + pass + "}\n";
    if (keeps != EdgeKeeps::files)
        config += std::string("location ~ ") +
                  (keeps == EdgeKeeps::signatures ? "\\.minisig$" : "\\.(json|minisig)$") + " {\n" + pass +
                  " proxy_ignore_headers Cache-Control Expires;\n}\n";
    return std::make_unique<NginxServer>(
        root, config, "http2",
        "proxy_cache_path {dir}/cache levels=1:2 keys_zone=edge:10m inactive=1h use_temp_path=off;");
}

// The files below `root` that a game has (no temporaries, not the launcher's sequence file).
std::vector<std::string> game_files_below(const fs::path& root) {
    std::vector<std::string> files = files_below(root);
    std::erase_if(files,
                  [](const std::string& file) { return file.ends_with(".part") || file == ".qel-sequence"; });
    return files;
}

// Every file of `tree` in `game`, exact.
bool holds_tree(const fs::path& game, const fs::path& tree) {
    for (const std::string& file : game_files_below(tree))
        if (!fs::exists(game / file) || read_file(game / file) != read_file(tree / file))
            return false;
    return true;
}

// `game` holds `tree` exact, and nothing else: what a release dropped is gone.
bool same_tree(const fs::path& game, const fs::path& tree) {
    return game_files_below(game) == game_files_below(tree) && holds_tree(game, tree);
}

int failed_attempts(const std::string& output) {
    int count = 0;
    for (const std::string& line : lines_of(output))
        count += line.find("Chyba při stahování") != std::string::npos ? 1 : 0;
    return count;
}

class ReleaseDay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NginxServer::available())
            GTEST_SKIP() << "nginx is not installed (scripts/test installs nginx-light)";
        clear_proxy_variables();
        fs::create_directories(empty);
        fs::create_directories(www / "qel");
        for (int i = 0; i < 30; ++i)
            write_file(release1 / "Data" / ("mapa " + std::to_string(i) + ".map"),
                       test_content(20000 + 997 * i, i));
        write_file(release1 / "Data" / "world.pak", test_content(6 * MiB, 100));
        write_file(release1 / "qel", "#!/bin/sh\necho Quellmoor\n");
        fs::copy(release1, release2, fs::copy_options::recursive);
        std::string world = read_file(release1 / "Data" / "world.pak");
        world[3 * MiB] ^= 1;
        write_file(release2 / "Data" / "world.pak", world);
        write_file(release2 / "Data" / "mapa 3.map", "a new map");
        fs::remove(release2 / "Data" / "mapa 4.map");
        write_file(release2 / "Data" / "nová mapa.map", test_content(30000, 200));
    }

    // Every CA a player must trust: the edges' and the origin's.
    std::string ca_bundle(const std::vector<const NginxServer*>& servers) {
        std::string bundle;
        for (const NginxServer* server : servers)
            bundle += read_file(server->ca_file());
        write_file(dir / "ca-bundle.pem", bundle);
        return (dir / "ca-bundle.pem").string();
    }

    // The README's road: qel_publish into the origin's folder, signed, files from `base`, mirrored by
    // `mirror`.
    void publish(const fs::path& tree, int sequence, const NginxServer& base,
                 const NginxServer* mirror = nullptr) {
        std::vector<std::string> command{
            QEL_PUBLISH_PATH,         "--base-url", base.url("/qel/"),       "--key",
            key.secret_file.string(), "--sequence", std::to_string(sequence)};
        if (mirror)
            command.insert(command.end(), {"--mirror", mirror->url("/qel/")});
        command.insert(command.end(), {tree.string(), (www / "qel").string()});
        const ProcessResult published = run_process(command);
        ASSERT_EQ(published.exit_status, 0) << published.err;
    }

    std::vector<std::string> player(const fs::path& game, const NginxServer& through, const std::string& ca) {
        return {QEL_SYNC_PATH,
                "--manifest-url",
                through.url("/qel/manifest.json"),
                "--ca-file",
                ca,
                "--public-key",
                key.public_key,
                "--retry-delay",
                "0",
                "--timeout",
                "10",
                game.string()};
    }

    struct Played {
        int exit_status = -1;
        int failed_attempts = 0;
        double seconds = 0;
        std::string output;
    };

    Played play(const std::vector<std::string>& command) {
        const auto start = std::chrono::steady_clock::now();
        const ProcessResult result = run_process(command);
        return {result.exit_status, failed_attempts(result.out + result.err),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                result.out + result.err};
    }

    static void report(const char* name, const std::vector<Played>& players, const NginxServer& origin,
                       std::uint64_t edges) {
        std::string statuses, failures, seconds;
        for (const Played& played : players) {
            statuses += " " + std::to_string(played.exit_status);
            failures += " " + std::to_string(played.failed_attempts);
            char text[32];
            std::snprintf(text, sizeof text, " %.1f", played.seconds);
            seconds += text;
        }
        std::printf(
            "release day, %s: exit%s; failed attempts%s; seconds%s; origin served %llu B, edges %llu B\n",
            name, statuses.c_str(), failures.c_str(), seconds.c_str(),
            static_cast<unsigned long long>(origin.bytes_sent()), static_cast<unsigned long long>(edges));
    }

    TempDir dir;
    fs::path www = dir / "www";
    fs::path empty = dir / "empty";
    fs::path release1 = dir / "release 1";
    fs::path release2 = dir / "release 2";
    MinisignKey key = make_minisign_key(dir / "operator", "minisign");
};

TEST_F(ReleaseDay, PlayersFinishTheReleaseTheyBeganWhileTheNextIsPublished) {
    NginxServer origin(www, ORIGIN, "http2");
    const auto edge1 = edge(origin, empty, EdgeKeeps::files, true);
    const auto edge2 = edge(origin, empty, EdgeKeeps::files, true);
    const std::string ca = ca_bundle({edge1.get(), edge2.get(), &origin});
    publish(release1, 1, *edge1, edge2.get());

    constexpr int PLAYERS = 4;
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<BackgroundProcess>> running;
    for (int i = 0; i < PLAYERS; ++i)
        running.push_back(std::make_unique<BackgroundProcess>(
            player(dir / ("player " + std::to_string(i)), i % 2 ? *edge2 : *edge1, ca),
            (dir / ("player " + std::to_string(i) + ".out")).string()));
    // Release 2 goes out while the players fetch release 1.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (edge1->requests().size() < 6 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    publish(release2, 2, *edge1, edge2.get());
    std::vector<Played> players;
    for (int i = 0; i < PLAYERS; ++i) {
        SCOPED_TRACE(i);
        Played played{running[i]->wait(), 0,
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                      read_file(dir / ("player " + std::to_string(i) + ".out"))};
        played.failed_attempts = failed_attempts(played.output);
        EXPECT_EQ(played.exit_status, 0) << played.output;
        EXPECT_EQ(played.failed_attempts, 0) << played.output;
        const fs::path game = dir / ("player " + std::to_string(i));
        EXPECT_TRUE(same_tree(game, release1) || same_tree(game, release2))
            << "one release whole, never a mix";
        players.push_back(played);
    }
    report("4 players on release 1, release 2 published meanwhile", players, origin,
           edge1->bytes_sent() + edge2->bytes_sent());

    // Their next runs take release 2, each file exact.
    players.clear();
    for (int i = 0; i < PLAYERS; ++i) {
        const fs::path game = dir / ("player " + std::to_string(i));
        players.push_back(play(player(game, i % 2 ? *edge2 : *edge1, ca)));
        EXPECT_EQ(players.back().exit_status, 0) << players.back().output;
        EXPECT_TRUE(same_tree(game, release2));
    }
    report("the same players, release 2", players, origin, edge1->bytes_sent() + edge2->bytes_sent());
}

TEST_F(ReleaseDay, FilesReplacedInPlaceComeExactThroughAWarmCache) {
    NginxServer origin(www, ORIGIN, "http2");
    const auto cache = edge(origin, empty, EdgeKeeps::files);
    const std::string ca = ca_bundle({cache.get(), &origin});
    // The old road: the files in one folder, replaced where they lie, and a new manifest beside them.
    const fs::path files = www / "old" / "files";
    const auto publish_in_place = [&](const fs::path& tree) {
        fs::remove_all(files);
        fs::create_directories(files.parent_path());
        fs::copy(tree, files, fs::copy_options::recursive);
        const ProcessResult made =
            run_process({QEL_MANIFEST_PATH, "--base-url", cache->url("/old/files/"), "-o",
                         (www / "old" / "manifest.json").string(), files.string()});
        ASSERT_EQ(made.exit_status, 0) << made.err;
        sign_file(key, www / "old" / "manifest.json");
    };
    auto command = player(dir / "game", *cache, ca);
    command[2] = cache->url("/old/manifest.json");

    publish_in_place(release1);
    const Played first = play(command);
    ASSERT_EQ(first.exit_status, 0) << first.output;
    publish_in_place(release2);
    const Played second = play(command);
    EXPECT_EQ(second.exit_status, 0) << second.output;
    // The cache still holds the old files: each changed one costs one attempt, the next reaches past it.
    // (The old road lists no file a release dropped: that one stays.)
    EXPECT_EQ(second.failed_attempts, 2) << second.output;
    EXPECT_TRUE(holds_tree(dir / "game", release2));
    report("release 2 replaced in place through a warm cache", {first, second}, origin, cache->bytes_sent());
}

TEST_F(ReleaseDay, AnOldSignatureOrManifestACacheKeepsRaisesNoAlarm) {
    NginxServer origin(www, ORIGIN, "http2");
    const struct {
        const char* name;
        EdgeKeeps keeps;
    } cases[] = {
        {"an edge that keeps the signature", EdgeKeeps::signatures},
        {"an edge that keeps the manifest and its signature", EdgeKeeps::manifests},
    };
    int sequence = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto careless = edge(origin, empty, c.keeps);
        const std::string ca = ca_bundle({careless.get(), &origin});
        fs::remove_all(dir / "game");
        publish(release1, ++sequence, origin);
        // The edge takes the release: then the next one goes out.
        ASSERT_EQ(play(player(dir / "game", *careless, ca)).exit_status, 0);
        publish(release2, ++sequence, origin);
        if (c.keeps == EdgeKeeps::manifests) { // the folder has the new release: the edge's is older
            ASSERT_EQ(play(player(dir / "game", origin, ca)).exit_status, 0);
        }

        const Played through_edge = play(player(dir / "game", *careless, ca));
        EXPECT_EQ(through_edge.exit_status, 0) << through_edge.output;
        EXPECT_EQ(through_edge.output.find("Aktualizace nepochází"), std::string::npos);
        EXPECT_EQ(through_edge.output.find("starší vydání"), std::string::npos);
        EXPECT_TRUE(same_tree(dir / "game", release2));
        report(c.name, {through_edge}, origin, careless->bytes_sent());
    }
}

TEST_F(ReleaseDay, AStoppedEdgeLeavesTheRunToTheMirror) {
    NginxServer origin(www, ORIGIN, "http2");
    std::unique_ptr<NginxServer> edge1 = edge(origin, empty, EdgeKeeps::files, true);
    const auto edge2 = edge(origin, empty, EdgeKeeps::files);
    const std::string ca = ca_bundle({edge1.get(), edge2.get(), &origin});
    publish(release1, 1, *edge1, edge2.get());
    const auto start = std::chrono::steady_clock::now();
    BackgroundProcess running(player(dir / "game", *edge1, ca), (dir / "player.out").string());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (edge1->requests().size() < 8 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::uint64_t edge1_bytes = edge1->bytes_sent();
    edge1.reset(); // the edge goes down in the middle of the run

    Played played{running.wait(), 0, 0, read_file(dir / "player.out")};
    played.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    played.failed_attempts = failed_attempts(played.output);
    EXPECT_EQ(played.exit_status, 0) << played.output;
    EXPECT_GE(played.failed_attempts, 1);
    EXPECT_TRUE(same_tree(dir / "game", release1));
    report("the base edge stopped in the middle, a mirror listed", {played}, origin,
           edge1_bytes + edge2->bytes_sent());
}

// The road of a change of keys with the operator's tools: qel_publish signs with every key it is given, and
// launchers that know the old key, the new one or both take each release until the old key is retired.
TEST_F(ReleaseDay, AChangeOfKeysNoLauncherNotices) {
    NginxServer origin(www, ORIGIN, "http2");
    const std::string ca = ca_bundle({&origin});
    const MinisignKey new_key = make_minisign_key(dir / "operator", "new");
    const struct {
        const char* name;
        std::vector<std::string> pinned;
    } launchers[] = {{"old key", {key.public_key}},
                     {"new key", {new_key.public_key}},
                     {"both keys", {new_key.public_key, key.public_key}}};
    const struct {
        const char* phase;
        std::vector<const MinisignKey*> signing;
        std::vector<bool> taken; // by each launcher
    } phases[] = {
        {"the old key alone", {&key}, {true, false, true}},
        {"the change: both keys", {&key, &new_key}, {true, true, true}},
        {"the old key retired", {&new_key}, {false, true, true}},
    };
    int sequence = 0;
    for (const auto& phase : phases) {
        SCOPED_TRACE(phase.phase);
        write_file(release1 / "qel", "#!/bin/sh\necho release " + std::to_string(++sequence) + "\n");
        std::vector<std::string> command{QEL_PUBLISH_PATH, "--base-url", origin.url("/qel/"), "--sequence",
                                         std::to_string(sequence)};
        for (const MinisignKey* signing : phase.signing)
            command.insert(command.end(), {"--key", signing->secret_file.string()});
        command.insert(command.end(), {release1.string(), (www / "qel").string()});
        const ProcessResult published = run_process(command);
        ASSERT_EQ(published.exit_status, 0) << published.err;
        for (std::size_t i = 0; i < std::size(launchers); ++i) {
            SCOPED_TRACE(launchers[i].name);
            const fs::path game = dir / ("launcher of the " + std::string(launchers[i].name));
            std::vector<std::string> sync = player(game, origin, ca);
            sync.erase(sync.begin() + 5, sync.begin() + 7); // its own keys instead of the operator's first
            for (const std::string& pinned : launchers[i].pinned)
                sync.insert(sync.end() - 1, {"--public-key", pinned});
            const Played played = play(sync);
            if (phase.taken[i]) {
                EXPECT_EQ(played.exit_status, 0) << played.output;
                EXPECT_TRUE(holds_tree(game, release1));
            } else if (sequence > 1) {
                EXPECT_EQ(played.exit_status, 1);
                EXPECT_THAT(played.output, ::testing::HasSubstr("Tento spouštěč je zastaralý"));
                EXPECT_THAT(played.output, ::testing::HasSubstr("https://www.orvandel.cz/"));
            }
        }
    }
}

} // namespace
