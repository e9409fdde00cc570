// The qel_sync program, run as a user or a script runs it.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/minisign.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/sync_runs.h"

namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class QelSync : public ::testing::Test {
protected:
    ProcessResult qel_sync(std::vector<std::string> args) {
        args.insert(args.begin(), QEL_SYNC_PATH);
        return run_process(args);
    }

    // A run against the test server with its CA, no pause and a short time-out.
    ProcessResult sync_into(const std::filesystem::path& target, std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), {"--timeout", "2"});
        return run_process(qel_sync_command(server, target, extra));
    }

    void publish(json files) { publish_manifest(server, std::move(files)); }

    TestServer server;
    TempDir dir;
};

std::vector<json> json_lines(const std::string& out) {
    std::vector<json> lines;
    for (const std::string& line : lines_of(out))
        lines.push_back(json::parse(line));
    return lines;
}

TEST_F(QelSync, HelpPrintsTheUsage) {
    const ProcessResult result = qel_sync({"--help"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_THAT(result.out, HasSubstr("qel_sync [--json] [--manifest-url URL]"));
    EXPECT_THAT(result.err, IsEmpty());
}

TEST_F(QelSync, RefusesAWrongCommandLineWithStatusTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--bogus", "x"},
        {"--manifest-url"},
        {"--timeout", "soon", "x"},
        {"--timeout", "0", "x"},
        {"--timeout", "-1", "x"},
        {"--retry-delay", "1.5", "x"},
        {"--retry-delay", "-1", "x"},
        {"--json=yes", "x"},
        {"a", "b"},
        {""},
        {"--public-key", "", "x"},
        {"--public-key", "untrusted comment: minisign public key ABD6FE9351796B10", "x"},
        {"--public-key", "RWQQa3lRk/7Wq02n3T825jqgqYmYPRZwcRri1F/cdonqDj7Hxo+k8DY", "x"}, // one short
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProcessResult result = qel_sync(args);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_THAT(result.out, IsEmpty());
        EXPECT_THAT(result.err, HasSubstr("qel_sync: "));
    }
}

TEST_F(QelSync, ReportsAFolderItCannotCreate) {
    write_file(dir / "file", "x");
    for (const auto& target : {dir / "file", dir / "file" / "game"}) {
        SCOPED_TRACE(target);
        const ProcessResult result = sync_into(target, {"--json"});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_THAT(result.out, IsEmpty());
        EXPECT_THAT(result.err, ::testing::StartsWith("Nelze vytvořit složku:\n"));
    }
    EXPECT_EQ(server.total_requests(), 0);
    EXPECT_EQ(read_file(dir / "file"), "x");
}

TEST_F(QelSync, JsonLinesCarryEveryMessageOfASuccessfulRun) {
    const std::string body = test_content(1536 * 1024);
    server.serve("/files/a b.dat", body);
    publish({entry_for("a b.dat", body)});

    const ProcessResult result = sync_into(dir / "new" / "game", {"--json"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const std::vector<json> lines = json_lines(result.out);
    ASSERT_EQ(lines.size(), 9u) << result.out;
    EXPECT_EQ(lines[0], json({"status", "Stahuji manifest..."}));
    EXPECT_EQ(lines[1], json({"status", "Nalezeno 1 souborů, začínám synchronizaci..."}));
    EXPECT_EQ(lines[2], json({"status", "Stahuji a b.dat (pokus 1/70)..."}));
    for (const int piece : {3, 4}) {
        ASSERT_EQ(lines[piece].size(), 5u);
        EXPECT_EQ(lines[piece][0], "progress");
        EXPECT_TRUE(lines[piece][1].is_number_integer());
        EXPECT_EQ(lines[piece][2], body.size());
        EXPECT_TRUE(lines[piece][3].is_number() || lines[piece][3].is_null());
    }
    EXPECT_EQ(lines[3][1], 1024 * 1024);
    EXPECT_EQ(lines[5], json({"progress", body.size(), body.size(), nullptr, nullptr}));
    EXPECT_EQ(lines[6], json({"status", "Hotovo a b.dat"}));
    EXPECT_EQ(lines[7], json({"progress", body.size(), body.size(), nullptr, nullptr}));
    EXPECT_EQ(lines[8], json({"done", true}));
    EXPECT_EQ(read_file(dir / "new" / "game" / "a b.dat"), body);
}

TEST_F(QelSync, JsonLinesEndWithTheFailureAndStatusOne) {
    const ProcessResult result = sync_into(dir / "game", {"--json"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_THAT(json_lines(result.out),
                ElementsAre(json({"status", "Stahuji manifest..."}),
                            json({"error", "Server nemá soubor " + server.url(MANIFEST_PATH) + " (HTTP 404)"}),
                            json({"done", false})));
}

TEST_F(QelSync, RetryTextShowsTheGivenDelay) {
    server.script("/files/f", {Reply::with_status(500), Reply::ok("f")});
    publish({entry_for("f", "f")});
    const ProcessResult result = sync_into(dir / "game", {"--json"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_THAT(result.out, HasSubstr("Server odpověděl stavem HTTP 500 – zkusím znovu za 0s (1/70)"));
}

TEST_F(QelSync, PlainOutputWithoutATerminalHasNoRedrawing) {
    server.serve("/files/f", test_content(3 * 1024 * 1024));
    publish({entry_for("f", test_content(3 * 1024 * 1024))});
    const ProcessResult result = sync_into(dir / "game");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_THAT(lines_of(result.out),
                ElementsAre("Stahuji manifest...", "Nalezeno 1 souborů, začínám synchronizaci...",
                            "Stahuji f (pokus 1/70)...", "Hotovo f",
                            "Hotovo. Hra je stažená/aktualizovaná."));
    EXPECT_THAT(result.err, IsEmpty());

    const ProcessResult failed = qel_sync(
        {"--manifest-url", server.url("/none"), "--ca-file", server.ca_file(), (dir / "game").string()});
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_EQ(failed.err, "Chyba: Server nemá soubor " + server.url("/none") + " (HTTP 404)\n");
}

TEST_F(QelSync, PublicKeyReplacesTheBuiltInKeysAndMayBeGivenMoreThanOnce) {
    const MinisignKey key = make_minisign_key(dir / "keys", "operator");
    const MinisignKey other = make_minisign_key(dir / "keys", "other");
    server.serve("/files/f", "content");
    const std::string manifest =
        json{{"base_url", server.url("/files/")}, {"files", json::array({entry_for("f", "content")})}}.dump();
    server.serve(MANIFEST_PATH, manifest);
    server.serve(MANIFEST_PATH + ".minisig", sign_text(key, manifest));

    const ProcessResult refused = sync_into(dir / "game", {"--public-key", other.public_key});
    EXPECT_EQ(refused.exit_status, 1);
    // Signed by a key it does not know, with no signature of its own key beside: too old, it says.
    EXPECT_THAT(refused.err, HasSubstr("Chyba: Tento spouštěč je zastaralý"));
    EXPECT_FALSE(std::filesystem::exists(dir / "game" / "f"));

    const ProcessResult taken =
        sync_into(dir / "game", {"--public-key", other.public_key, "--public-key=" + key.public_key});
    EXPECT_EQ(taken.exit_status, 0) << taken.err;
    EXPECT_EQ(read_file(dir / "game" / "f"), "content");
}

TEST_F(QelSync, WithoutTheCaFileTheTestServerIsNotTrusted) {
    publish({entry_for("f", "f")});
    const ProcessResult result =
        qel_sync({"--json", "--manifest-url", server.url(MANIFEST_PATH), (dir / "game").string()});
    EXPECT_EQ(result.exit_status, 1);
    const std::vector<json> lines = json_lines(result.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1][0], "error");
    EXPECT_EQ(server.requests(MANIFEST_PATH), 0);
}

TEST_F(QelSync, OnATerminalTheProgressLineIsEndedSoThePromptStartsOnALineOfItsOwn) {
    const std::string body = test_content(3 * 1024 * 1024);
    server.serve("/files/f", body);
    publish({entry_for("f", body)});
    for (const bool succeeds : {true, false}) {
        SCOPED_TRACE(succeeds ? "a run that succeeds" : "a run that fails");
        if (!succeeds) {
            Reply cut = Reply::ok(body);
            cut.cut_after = 1024 * 1024 + 1;
            server.script("/files/f", {cut});
        }
        std::filesystem::remove_all(dir / "game");
        const ProcessResult result = run_in_terminal(qel_sync_command(server, dir / "game"));
        EXPECT_EQ(result.exit_status, succeeds ? 0 : 1);
        EXPECT_THAT(result.out, HasSubstr(" MB / 3.0 MB"));
        // The terminal turns every line feed into CR LF.
        const std::string end =
            result.out.substr(result.out.size() - std::min<std::size_t>(result.out.size(), 60));
        if (succeeds) {
            EXPECT_THAT(end, ::testing::EndsWith("\nHotovo. Hra je stažená/aktualizovaná.\r\n"));
        } else {
            // The progress line as the run left it, then the line's end.
            EXPECT_THAT(end, ::testing::ContainsRegex("1\\.0 MB / 3\\.0 MB.*\x1b\\[K\r\n$"));
        }
    }
}

TEST_F(QelSync, EveryLineIsValidUtf8WhateverTheManifestOrTheFolderHolds) {
    // A lone 0xFF, an overlong form, a surrogate, a cut sequence.
    for (const std::string bad : {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xC4"}) {
        SCOPED_TRACE(::testing::PrintToString(bad));
        server.serve(MANIFEST_PATH, "{\"base_url\":\"" + server.url("/files/") +
                                        "\",\"files\":[{\"path\":\"" + bad + "\"}]}");
        const ProcessResult json_run = sync_into(dir / "game", {"--json"});
        EXPECT_EQ(json_run.exit_status, 1) << json_run.err;
        const std::vector<json> lines = json_lines(json_run.out);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1][0], "error");
        EXPECT_EQ(lines[2], json({"done", false}));
        const ProcessResult plain_run = sync_into(dir / "game");
        EXPECT_EQ(plain_run.exit_status, 1);
        EXPECT_THAT(plain_run.err, ::testing::StartsWith("Chyba: Manifest není platný text v UTF-8"));
    }

    // A folder whose name is not UTF-8 goes into the failure texts; they carry U+FFFD in its place.
    const std::filesystem::path folder = dir / "hra \xE8\xE1st";
    std::filesystem::create_directories(folder / "f" / "a folder where the file belongs");
    publish({entry_for("f", "f")});
    server.serve("/files/f", "f");
    const ProcessResult result = sync_into(folder, {"--json"});
    EXPECT_EQ(result.exit_status, 1);
    const std::vector<json> lines = json_lines(result.out); // each one parses
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2][0], "error");
    EXPECT_THAT(lines[lines.size() - 2][1].get<std::string>(), HasSubstr("hra \xEF\xBF\xBD\xEF\xBF\xBDst/f"));
}

// `url` of the test server with `user_info` ("name:password") in it.
std::string with_user_info(const std::string& url, const std::string& user_info) {
    return "https://" + user_info + "@" + url.substr(std::string("https://").size());
}

TEST_F(QelSync, NoLineShowsThePasswordOfAnAddressButTheRequestsSendIt) {
    // "b" fails at the manifest's address, then at the mirror (which names its address), then arrives; it is
    // too big to be fetched ahead.
    const std::string b = test_content(5 * 1024 * 1024, 2);
    server.serve("/files/a", "a");
    server.script("/files/b", {Reply::with_status(503), Reply::ok(b)});
    server.serve("/mirror/a", "a");
    server.script("/mirror/b", {Reply::with_status(404)});
    const json manifest = {{"base_url", server.url("/files/")},
                           {"mirrors", {with_user_info(server.url("/mirror/"), "player:secret")}},
                           {"files", {entry_for("a", "a"), entry_for("b", b)}}};
    server.serve(MANIFEST_PATH, manifest.dump());
    const std::string missing = with_user_info(server.url("/missing.json"), "op:secret");
    const std::string published = with_user_info(server.url(MANIFEST_PATH), "op:secret");
    const MinisignKey key = make_minisign_key(dir / "keys", "operator");
    const struct {
        const char* name;
        std::vector<std::string> options;
        int exit_status;
        std::string shown; // a line shows this, an address without its password
    } cases[] = {
        {"a run through a mirror",
         {"--manifest-url", missing, "--manifest-url", published},
         0,
         "Server nemá soubor https://***@" + server.url("/mirror/b").substr(8) + " (HTTP 404)"},
        {"no manifest",
         {"--manifest-url", missing},
         1,
         "Server nemá soubor https://***@" + server.url("/missing.json").substr(8) + " (HTTP 404)"},
        {"an unsigned manifest",
         {"--manifest-url", published, "--public-key", key.public_key},
         1,
         "na serveru chybí https://***@" + server.url(MANIFEST_PATH).substr(8) + ".minisig (HTTP 404)"},
    };
    for (const auto& c : cases) {
        for (const bool json_lines : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (json_lines ? ", JSON lines" : ""));
            std::filesystem::remove_all(dir / "game");
            server.script("/files/b", {Reply::with_status(503), Reply::ok(b)});
            server.script("/mirror/b", {Reply::with_status(404)});
            std::vector<std::string> command{QEL_SYNC_PATH, "--ca-file", server.ca_file(), "--retry-delay",
                                             "0"};
            command.insert(command.end(), c.options.begin(), c.options.end());
            if (json_lines)
                command.push_back("--json");
            command.insert(command.end(), {"--", (dir / "game").string()});
            const std::size_t seen_before = server.seen().size();
            const ProcessResult result = run_process(command);
            EXPECT_EQ(result.exit_status, c.exit_status) << result.out << result.err;
            EXPECT_THAT(result.out + result.err, HasSubstr(c.shown));
            EXPECT_THAT(result.out + result.err, Not(HasSubstr("secret")));
            const std::vector<SeenRequest> seen = server.seen();
            for (std::size_t i = seen_before; i < seen.size(); ++i) {
                if (!seen[i].target.starts_with("/files/")) {
                    EXPECT_THAT(seen[i].authorization, ::testing::StartsWith("Basic ")) << seen[i].target;
                }
            }
        }
    }
}

TEST_F(QelSync, ASpecialFileInPlaceOfAnEntryOrItsTemporaryIsReplacedWithoutWaiting) {
    const std::string body = "the game file";
    server.serve("/files/f", body);
    publish({entry_for("f", body), {{"path", "g"}, {"size", 4}}});
    server.serve("/files/g", "gggg");
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    } cases[] = {
        {"a named pipe as the file",
         [](const std::filesystem::path& game) { ::mkfifo((game / "f").c_str(), 0644); }},
        {"a named pipe as the file without a digest",
         [](const std::filesystem::path& game) { ::mkfifo((game / "g").c_str(), 0644); }},
        {"a link to a named pipe as the file",
         [](const std::filesystem::path& game) {
             ::mkfifo((game / "pipe").c_str(), 0644);
             std::filesystem::create_symlink("pipe", game / "f");
         }},
        {"a named pipe as the temporary",
         [](const std::filesystem::path& game) { ::mkfifo((game / "f.part").c_str(), 0644); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path game = dir / "game";
        std::filesystem::remove_all(game);
        std::filesystem::create_directories(game);
        c.make(game);
        // A run that opened the pipe would wait for a writer forever; the test gives it 60 s.
        const ProcessResult result = sync_into(game, {"--timeout", "5"});
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(game / "f")));
        EXPECT_EQ(read_file(game / "f"), body);
        EXPECT_EQ(read_file(game / "g"), "gggg");
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(game / "f.part")));
    }
}

TEST_F(QelSync, ASecondRunIntoTheSameFolderFailsAtOnceAndWritesNothing) {
    Reply slow_manifest =
        Reply::ok(json{{"base_url", server.url("/files/")}, {"files", {entry_for("f", "f")}}}.dump());
    slow_manifest.delay_headers = std::chrono::milliseconds(3000);
    server.script(MANIFEST_PATH, {slow_manifest});
    server.serve("/files/f", "f");
    const std::filesystem::path game = dir / "game";
    BackgroundProcess first(qel_sync_command(server, game, {"--timeout", "10"}));
    while (server.requests(MANIFEST_PATH) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const ProcessResult second = sync_into(game);
    EXPECT_EQ(second.exit_status, 1);
    EXPECT_THAT(second.err, HasSubstr("Chyba: Do složky " + game.string() + " už stahuje jiný běh"));
    EXPECT_EQ(server.requests(MANIFEST_PATH), 1);

    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(read_file(game / "f"), "f");
}

TEST_F(QelSync, CtrlCStopsTheRunWithinAMomentKeepsWhatIsDoneAndEndsWith130) {
    // "a" arrives at once; "b" trickles for a minute, and a retry pause of a minute waits behind it.
    const std::string a = test_content(2000, 1);
    const std::string b = test_content(600, 2);
    server.serve("/files/a", a);
    Reply slow = Reply::ok(b);
    slow.trickle_piece = 10;
    slow.trickle_delay = std::chrono::milliseconds(1000);
    server.script("/files/b", {slow});
    publish({entry_for("a", a), entry_for("b", b)});
    const std::filesystem::path game = dir / "game";
    for (const char* moment : {"while b arrives", "in the pause after a failed attempt"}) {
        SCOPED_TRACE(moment);
        std::filesystem::remove_all(game);
        if (std::string(moment) == "in the pause after a failed attempt")
            server.script("/files/b", {Reply::with_status(503)});
        const int requests_before = server.requests("/files/b");
        BackgroundProcess run(qel_sync_command(server, game, {"--retry-delay", "60", "--timeout", "120"}),
                              (dir / "out").string());
        while (server.requests("/files/b") == requests_before)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto interrupted = std::chrono::steady_clock::now();
        ::kill(run.pid(), SIGINT);
        EXPECT_EQ(run.wait(), 130);
        EXPECT_LT(std::chrono::steady_clock::now() - interrupted,
                  std::chrono::seconds(10)); // not the minute ahead
        const std::vector<std::string> lines = lines_of(read_file(dir / "out"));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "Zastaveno – zbývá stáhnout 600.0 B z 2.5 KB. Co je stažené, zůstává; příští "
                                "spuštění naváže.");
        EXPECT_EQ(read_file(game / "a"), a);
        EXPECT_THAT(files_below(game), ElementsAre("a"));
    }
}

} // namespace
