// The qel_sync program, run as a user or a script runs it.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/minisign.h"
#include "support/process.h"
#include "support/sync_runs.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class QelSync : public ::testing::Test {
protected:
    // Passes just the given arguments, without server, CA file or time-out, for tests of the
    // command line itself.
    ProcessResult qel_sync(std::vector<std::string> args) {
        args.insert(args.begin(), QEL_SYNC_PATH);
        return run_process(args);
    }

    // A run against the test server with its CA, no pause and a short time-out.
    ProcessResult sync_into(const std::filesystem::path& target, std::vector<std::string> extra = {}) {
        // Placed ahead of the caller's options, so a test that gives its own --timeout has it come
        // later on the command line.
        extra.insert(extra.begin(), {"--timeout", "2"});
        return run_process(qel_sync_command(server, target, extra));
    }

    void publish(json files) { publish_manifest(server, std::move(files)); }

    TestServer server;
    TempDir dir;
};

// The parser throws on anything that is not JSON and on text that is not valid UTF-8, so a test
// that calls this also checks the form of every line.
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
    // Status 2 is kept for a wrong command line, apart from the 1 of a run that failed. Among the
    // cases are no folder at all, two folders, an empty one, a value given to a switch that takes
    // none, and a time-out of 0.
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
    for (const auto& options : {std::vector<std::string>{"--json"}, {"--json", "--dry-run"}}) {
        for (const auto& target : {dir / "file", dir / "file" / "game"}) {
            SCOPED_TRACE(::testing::PrintToString(options) + " " + target.string());
            const ProcessResult result = sync_into(target, options);
            EXPECT_EQ(result.exit_status, 1);
            EXPECT_THAT(result.out, IsEmpty());
            EXPECT_THAT(result.err, ::testing::StartsWith("Nelze vytvořit složku:\n"));
        }
    }
    EXPECT_EQ(server.total_requests(), 0);
    EXPECT_EQ(read_file(dir / "file"), "x");
}

TEST_F(QelSync, JsonLinesCarryEveryMessageOfASuccessfulRun) {
    // 1.5 MiB arrive as two progress steps, one at 1 MiB and one for the rest. A different size
    // would change the number of lines and the indices below.
    const std::string body = test_content(1536 * 1024);
    server.serve("/files/a b.dat", body);
    publish({entry_for("a b.dat", body)});

    const ProcessResult result = sync_into(dir / "new" / "game", {"--json"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const std::vector<json> lines = json_lines(result.out);
    // An ASSERT, because the checks below index up to lines[8].
    ASSERT_EQ(lines.size(), 9u) << result.out;
    EXPECT_EQ(lines[0], json({"status", "Stahuji manifest..."}));
    EXPECT_EQ(lines[1], json({"status", "Nalezeno 1 souborů, začínám synchronizaci..."}));
    EXPECT_EQ(lines[2], json({"status", "Stahuji a b.dat (pokus 1/70)..."}));
    for (const int piece : {3, 4}) {
        ASSERT_EQ(lines[piece].size(), 5u);
        EXPECT_EQ(lines[piece][0], "progress");
        EXPECT_TRUE(lines[piece][1].is_number_integer());
        EXPECT_EQ(lines[piece][2], body.size());
        // Speed depends on timing and may not be known yet, so only its type is checked.
        EXPECT_TRUE(lines[piece][3].is_number() || lines[piece][3].is_null());
    }
    EXPECT_EQ(lines[3][1], 1024 * 1024);
    // The two totals without speed or remaining time are exact: one before the file is reported as
    // finished, one after it.
    EXPECT_EQ(lines[5], json({"progress", body.size(), body.size(), nullptr, nullptr}));
    EXPECT_EQ(lines[6], json({"status", "Hotovo a b.dat"}));
    EXPECT_EQ(lines[7], json({"progress", body.size(), body.size(), nullptr, nullptr}));
    EXPECT_EQ(lines[8], json({"done", true}));
    EXPECT_EQ(read_file(dir / "new" / "game" / "a b.dat"), body);
}

TEST_F(QelSync, JsonLinesEndWithTheFailureAndStatusOne) {
    const ProcessResult result = sync_into(dir / "game", {"--json"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_THAT(
        json_lines(result.out),
        ElementsAre(json({"status", "Stahuji manifest..."}),
                    json({"error", "Server nemá soubor " + server.url(MANIFEST_PATH) + " (HTTP 404)"}),
                    json({"done", false})));
}

TEST_F(QelSync, RetryTextShowsTheGivenDelay) {
    // The first request gets a 500 and the second the file, so the run fails one attempt, waits 0
    // s and succeeds.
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
                ElementsAre("Stahuji manifest...", "Nalezeno 1 souborů, začínám synchronizaci...", "Hotovo f",
                            "Hotovo. Hra je stažená/aktualizovaná."));
    EXPECT_THAT(result.err, IsEmpty());

    const ProcessResult failed = qel_sync(
        {"--manifest-url", server.url("/none"), "--ca-file", server.ca_file(), (dir / "game").string()});
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_EQ(failed.err, "Chyba: Server nemá soubor " + server.url("/none") + " (HTTP 404)\n");
}

TEST_F(QelSync, PipedEachFileTakesOneLineAndQuietLeavesTheFailuresAndTheLastLine) {
    // "a" is current, "b" arrives, "c" (too big to be fetched ahead) fails once, "old" was dropped.
    const std::string a = "the current file";
    const std::string b = test_content(3000, 2);
    const std::string c = test_content(5 * 1024 * 1024, 3);
    server.serve("/files/b", b);
    const json manifest = {{"base_url", server.url("/files/")},
                           {"files", {entry_for("a", a), entry_for("b", b), entry_for("c", c)}},
                           {"removed", {{{"path", "old"}, {"sha1", sha1_of("old bytes")}}}}};
    server.serve(MANIFEST_PATH, manifest.dump());
    const std::string retry =
        "Chyba při stahování c: Server odpověděl stavem HTTP 503 – zkusím znovu za 0s (1/70)";
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> lines;
    } cases[] = {
        {{},
         {"Stahuji manifest...", "Nalezeno 3 souborů, začínám synchronizaci...", "Přeskakuji a (už aktuální)",
          "Hotovo b", retry, "Hotovo c", "Odstraňuji old (vydání ho už nemá)",
          "Hotovo. Hra je stažená/aktualizovaná."}},
        {{"--quiet"}, {retry, "Hotovo. Hra je stažená/aktualizovaná."}},
        {{"-q"}, {retry, "Hotovo. Hra je stažená/aktualizovaná."}},
    };
    for (const auto& c_ : cases) {
        SCOPED_TRACE(::testing::PrintToString(c_.options));
        std::filesystem::remove_all(dir / "game");
        write_file(dir / "game" / "a", a);
        write_file(dir / "game" / "old", "old bytes");
        server.script("/files/c", {Reply::with_status(503), Reply::ok(c)});
        const ProcessResult result = sync_into(dir / "game", c_.options);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(lines_of(result.out), c_.lines);
        EXPECT_THAT(result.err, IsEmpty());
        EXPECT_THAT(files_below(dir / "game"), ElementsAre("a", "b", "c"));
    }

    // A failure is the only line of a quiet run that fails.
    const ProcessResult failed = qel_sync({"--quiet", "--manifest-url", server.url("/none"), "--ca-file",
                                           server.ca_file(), (dir / "game").string()});
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_THAT(failed.out, IsEmpty());
    EXPECT_EQ(failed.err, "Chyba: Server nemá soubor " + server.url("/none") + " (HTTP 404)\n");
}

// Every file below `folder` with its bytes.
std::map<std::string, std::string> contents_below(const std::filesystem::path& folder) {
    std::map<std::string, std::string> contents;
    for (const std::string& file : files_below(folder))
        contents[file] = read_file(folder / file);
    return contents;
}

TEST_F(QelSync, DryRunTellsWhatARunWouldFetchPatchAndRemoveAndWritesNothing) {
    const std::string current = test_content(2000, 1);
    const std::string missing = test_content(3000, 2);
    const std::string old_pack = test_content(6 * 1024 * 1024, 3);
    std::string new_pack = old_pack;
    new_pack[3 * 1024 * 1024] ^= 1;
    server.serve("/files/missing.dat", missing);
    server.serve("/files/Data/pack.pak", new_pack);
    const MinisignKey key = make_minisign_key(dir / "keys", "operator");
    const std::string manifest = json{{"base_url", server.url("/files/")},
                                      {"sequence", 7},
                                      {"files",
                                       {entry_for("current.dat", current), entry_for("missing.dat", missing),
                                        chunked_entry_for("Data/pack.pak", new_pack)}},
                                      {"removed", {{{"path", "old.dat"}, {"sha1", sha1_of("dropped")}}}}}
                                     .dump();
    server.serve(MANIFEST_PATH, manifest);
    server.serve(MANIFEST_PATH + ".minisig", sign_text(key, manifest));
    const std::filesystem::path game = dir / "game";
    write_file(game / "current.dat", current);
    write_file(game / "Data" / "pack.pak", old_pack);
    write_file(game / "old.dat", "dropped");
    const std::map<std::string, std::string> before = contents_below(game);

    const ProcessResult dry = sync_into(game, {"--dry-run", "--public-key", key.public_key});
    EXPECT_EQ(dry.exit_status, 0) << dry.err;
    EXPECT_THAT(dry.err, IsEmpty());
    const std::vector<std::string> lines = lines_of(dry.out);
    ASSERT_EQ(lines.size(), 6u) << dry.out;
    EXPECT_EQ(lines[0], "Stahuji manifest...");
    EXPECT_EQ(lines[1], "Nalezeno 3 souborů, zkušební běh: nic se nestáhne ani nezapíše...");
    EXPECT_EQ(lines[2], "Stáhnu missing.dat (2.9 KB)");
    std::smatch patch;
    ASSERT_TRUE(std::regex_match(
        lines[3], patch, std::regex(R"(Opravím Data/pack\.pak po blocích \(([0-9.]+) (KB|MB) z 6\.0 MB\))")))
        << lines[3];
    EXPECT_TRUE(patch[2] == "KB" || std::stod(patch[1]) < 3.0) << "a patch, not the file";
    EXPECT_EQ(lines[4], "Odstraním old.dat (vydání ho už nemá)");
    EXPECT_THAT(lines[5],
                ::testing::MatchesRegex("Zkušební běh: po síti by přišlo [0-9.]+ [KM]B – stáhnout: 1, "
                                        "opravit po blocích: 1, odstranit: 1, beze změny: 1\\. Nic "
                                        "nebylo zapsáno\\."));
    // The same as JSON lines, the summary last before the end.
    const std::vector<json> as_json =
        json_lines(sync_into(game, {"--dry-run", "--json", "--public-key", key.public_key}).out);
    ASSERT_EQ(as_json.size(), 7u);
    EXPECT_EQ(as_json[5], json({"status", lines[5]}));
    EXPECT_EQ(as_json[6], json({"done", true}));
    // Quiet: the summary alone.
    EXPECT_EQ(lines_of(sync_into(game, {"--dry-run", "-q", "--public-key", key.public_key}).out),
              std::vector<std::string>{lines[5]});

    // Nothing written, not even the release's sequence or a temporary; and no lock left: a run goes on.
    EXPECT_EQ(contents_below(game), before);
    const ProcessResult run = sync_into(game, {"--public-key", key.public_key});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_THAT(files_below(game),
                ElementsAre(".qel-sequence", "Data/pack.pak", "current.dat", "missing.dat"));
    EXPECT_EQ(read_file(game / "Data" / "pack.pak"), new_pack);

    // Now current: nothing to do.
    EXPECT_EQ(
        lines_of(sync_into(game, {"--dry-run", "--public-key", key.public_key}).out).back(),
        "Zkušební běh: po síti by přišlo 0.0 B – stáhnout: 0, opravit po blocích: 0, odstranit: 0, beze "
        "změny: 3. Nic nebylo zapsáno.");
}

TEST_F(QelSync, DryRunFindsTheDroppedFilesTheRunRemovesByItsRules) {
    const std::filesystem::path game = dir / "game";
    publish_dropped_files(server, game, dir / "outside", test_content(3000, 5));
    const std::map<std::string, std::string> before = contents_below(game);

    const ProcessResult dry = sync_into(game, {"--dry-run"});
    EXPECT_EQ(dry.exit_status, 0) << dry.err;
    const std::vector<std::string> planned = lines_of(dry.out);
    ASSERT_EQ(planned.size(), 9u) << dry.out;
    EXPECT_THAT(std::vector(planned.begin() + 4, planned.end() - 1),
                ElementsAre("Odstraním maps/old.map (vydání ho už nemá)",
                            "Odstraním changed.map.part (vydání už nemá changed.map)",
                            "Nechám linked/old.map (vydání ho už nemá, ale cesta k němu vede přes odkaz)",
                            "Odstraním big.bin.part (vydání už nemá big.bin)"));
    EXPECT_THAT(planned.back(),
                HasSubstr("stáhnout: 2, opravit po blocích: 0, odstranit: 3, beze změny: 0."));
    EXPECT_EQ(contents_below(game), before);

    // The run then does just that.
    const ProcessResult run = sync_into(game);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    const std::vector<std::string> done = lines_of(run.out);
    ASSERT_EQ(done.size(), 9u) << run.out;
    EXPECT_THAT(std::vector(done.begin() + 4, done.end() - 1),
                ElementsAre("Odstraňuji maps/old.map (vydání ho už nemá)",
                            "Odstraňuji changed.map.part (vydání už nemá changed.map)",
                            "Nechávám linked/old.map (vydání ho už nemá, ale cesta k němu vede přes odkaz)",
                            "Odstraňuji big.bin.part (vydání už nemá big.bin)"));
}

TEST_F(QelSync, DryRunOfAFolderThatIsNotThereYetPlansItAsEmptyAndCreatesNothing) {
    const std::string a = test_content(2000, 1);
    const std::string pack = test_content(5 * 1024 * 1024, 2);
    publish({entry_for("a", a), chunked_entry_for("Data/pack.pak", pack), {{"path", "unsized"}}});
    const ProcessResult dry = sync_into(dir / "new" / "game", {"--dry-run"});
    EXPECT_EQ(dry.exit_status, 0) << dry.err;
    EXPECT_THAT(
        lines_of(dry.out),
        ElementsAre("Stahuji manifest...",
                    "Nalezeno 3 souborů, zkušební běh: nic se nestáhne ani nezapíše...", "Stáhnu a (2.0 KB)",
                    "Stáhnu Data/pack.pak (5.0 MB)", "Stáhnu unsized (velikost manifest neuvádí)",
                    "Zkušební běh: po síti by přišlo nejméně 5.0 MB – stáhnout: 3, opravit po blocích: 0, "
                    "odstranit: 0, beze změny: 0. Nic nebylo zapsáno."));
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));
    EXPECT_EQ(server.requests("/files/a"), 0);
}

TEST_F(QelSync, DryRunEndsAsTheRunWouldAndNeverKeepsARunOut) {
    const MinisignKey key = make_minisign_key(dir / "keys", "operator");
    const MinisignKey other = make_minisign_key(dir / "keys", "other");
    const std::string manifest =
        json{{"base_url", server.url("/files/")}, {"files", json::array({entry_for("f", "f")})}}.dump();
    server.serve("/files/f", "f");
    server.serve(MANIFEST_PATH + ".minisig", sign_text(key, manifest));
    const std::filesystem::path game = dir / "game";
    std::filesystem::create_directories(game);

    // A refusal, as the run refuses.
    server.serve(MANIFEST_PATH, manifest);
    const ProcessResult refused = sync_into(game, {"--dry-run", "--public-key", other.public_key});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_THAT(refused.err, ::testing::StartsWith("Chyba: "));
    EXPECT_EQ(refused.err, sync_into(game, {"--public-key", other.public_key}).err);

    Reply slow = Reply::ok(manifest);
    slow.delay_headers = std::chrono::milliseconds(3000);
    for (const bool dry_run_first : {false, true}) {
        SCOPED_TRACE(dry_run_first ? "a run while a dry run reads" : "a dry run while a run writes");
        std::filesystem::remove(game / "f");
        server.script(MANIFEST_PATH, {slow, Reply::ok(manifest)});
        const int before = server.requests(MANIFEST_PATH);
        std::vector<std::string> first_options = {"--timeout", "10"};
        if (dry_run_first)
            first_options.push_back("--dry-run");
        BackgroundProcess first(qel_sync_command(server, game, first_options));
        while (server.requests(MANIFEST_PATH) == before && first.running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(first.running());
        const ProcessResult second = sync_into(game, dry_run_first ? std::vector<std::string>{}
                                                                   : std::vector<std::string>{"--dry-run"});
        EXPECT_EQ(second.exit_status, 0) << second.err;
        EXPECT_EQ(first.wait(), 0);
        EXPECT_EQ(read_file(game / "f"), "f");
    }

    // Ctrl+C while it waits for the manifest.
    server.script(MANIFEST_PATH, {slow});
    const int before = server.requests(MANIFEST_PATH);
    BackgroundProcess stopped(qel_sync_command(server, game, {"--dry-run", "--timeout", "10"}));
    while (server.requests(MANIFEST_PATH) == before && stopped.running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(stopped.running());
    ::kill(stopped.pid(), SIGINT);
    EXPECT_EQ(stopped.wait(), 130);
}

TEST_F(QelSync, LimitRateTakesTheFormsOfCurlAndRsyncAndRefusesEveryOther) {
    publish({entry_for("f", "f")});
    server.serve("/files/f", "f");
    const struct {
        const char* rate;
        bool taken;
    } cases[] = {
        {"250000", true}, {"500K", true}, {"500k", true}, {"2M", true},    {"1.5m", true},
        {"1G", true},     {"0", true},    {"", false},    {"fast", false}, {"-1", false},
        {"2MB", false},   {"2 M", false}, {"1.", false},  {".5K", false},  {"1e6", false},
        {"K", false},     {"1K5", false}, {"0.5", false}, {"2T", false},   {"99999999999999999999", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        std::filesystem::remove_all(dir / "game");
        const ProcessResult result = sync_into(dir / "game", {"--limit-rate", c.rate});
        if (c.taken) {
            EXPECT_EQ(result.exit_status, 0) << result.err;
            EXPECT_EQ(read_file(dir / "game" / "f"), "f");
        } else {
            EXPECT_EQ(result.exit_status, 2);
            EXPECT_THAT(result.err, HasSubstr("qel_sync: --limit-rate čeká počet bajtů za sekundu"));
            EXPECT_THAT(result.out, IsEmpty());
        }
    }
}

TEST_F(QelSync, ARunUnderALimitedRateIsNotFailedByTheStallRules) {
    // Three files fetched ahead at once, each read held back for a second by the cap, under a time-out of a
    // fifth of that.
    std::vector<std::pair<std::string, std::string>> files;
    for (unsigned i = 0; i < 3; ++i)
        files.emplace_back("f" + std::to_string(i), test_content(16 * 1024, i + 1));
    publish_files(server, files);
    const ProcessResult result =
        sync_into(dir / "game", {"--json", "--limit-rate", "16K", "--timeout", "0.2"});
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    EXPECT_THAT(result.out, Not(HasSubstr("zkusím znovu")));
    for (const auto& [path, content] : files)
        EXPECT_EQ(read_file(dir / "game" / path), content) << path;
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
    // Like sync_into but without --ca-file. The connection is refused before a request is sent, so
    // the server counts none for the manifest, and the run still ends with its error and done
    // lines.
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
        // The terminal turns every line feed into CR LF. The progress line as the run left it, ended, then
        // the run's last line.
        const std::string end =
            result.out.substr(result.out.size() - std::min<std::size_t>(result.out.size(), 200));
        if (succeeds) {
            EXPECT_THAT(end, ::testing::EndsWith("\nHotovo. Hra je stažená/aktualizovaná.\r\n"));
            EXPECT_THAT(end, ::testing::ContainsRegex("3\\.0 MB / 3\\.0 MB\x1b\\[K\r\nHotovo\\. Hra"));
        } else {
            EXPECT_THAT(
                end, ::testing::ContainsRegex("1\\.0 MB / 3\\.0 MB[^\r\n]*\x1b\\[K\r\nChyba: [^\r\n]*\r\n$"));
        }
    }
}

// What a terminal shows at the end of `output`: each "\r" or line feed begins the text anew, "\x1b[K" clears
// the rest of the line.
std::vector<std::string> drawn_lines(const std::string& output) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (output.compare(i, 3, "\x1b[K") == 0) {
            i += 2;
        } else if (output[i] == '\r' || output[i] == '\n') {
            if (!line.empty())
                lines.push_back(line);
            line.clear();
        } else {
            line += output[i];
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

std::size_t columns_of(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

TEST_F(QelSync, OnANarrowTerminalTheProgressLineLeavesPiecesOutButNeverCutsAFigure) {
    // Long enough to be drawn many times, with a speed and the time left.
    const std::string body = test_content(3 * 1024 * 1024, 4);
    publish({entry_for("Data/pack.pak", body)});
    // A bar, the percentage, the figures, the speed and the time left, the file: each piece whole or absent.
    static const std::regex progress(
        "(\\[[#-]{10,24}\\] )?([0-9]{1,3} %  )?[0-9]+\\.[0-9] [KMG]?B / 3\\.0 MB"
        "( – ([0-9]+\\.[0-9] [KMG]?B/s)? ?(zbývá ~ ([0-9]+h [0-9]{2}m|[0-9]+m [0-9]{2}s|[0-9]+s))?)?"
        "(  (…)?[A-Za-z/.]+)?");
    for (const unsigned short width : {40, 60}) {
        SCOPED_TRACE(width);
        std::filesystem::remove_all(dir / "game");
        server.script("/files/Data/pack.pak",
                      {Reply::trickled(body, 64 * 1024, std::chrono::milliseconds(25))});
        const ProcessResult result = run_in_terminal(qel_sync_command(server, dir / "game"), 60, width);
        EXPECT_EQ(result.exit_status, 0) << result.out;
        int drawn = 0;
        bool saw_time_left = false;
        for (const std::string& line : drawn_lines(result.out)) {
            if (line[0] != '[' && !std::isdigit(static_cast<unsigned char>(line[0])))
                continue; // a status line
            SCOPED_TRACE(line);
            ++drawn;
            EXPECT_LT(columns_of(line), width);
            EXPECT_TRUE(std::regex_match(line, progress));
            saw_time_left = saw_time_left || line.find("zbývá ~ ") != std::string::npos;
        }
        EXPECT_GT(drawn, 2);
        EXPECT_TRUE(saw_time_left);
    }
}

TEST_F(QelSync, OnATerminalNothingIsDrawnAfterTheLineOfTheStop) {
    // "a" arrives at once; "b" trickles for a minute.
    const std::string a = test_content(2000, 1);
    const std::string b = test_content(600, 2);
    server.serve("/files/a", a);
    server.script("/files/b", {Reply::trickled(b, 10, std::chrono::milliseconds(1000))});
    publish({entry_for("a", a), entry_for("b", b)});
    const ProcessResult result = run_in_terminal(qel_sync_command(server, dir / "game", {"--timeout", "120"}),
                                                 60, 100, {}, " / 2.5 KB");
    EXPECT_EQ(result.exit_status, 130);
    // The progress line as the run left it, ended; then the stop's line, and nothing after it.
    EXPECT_THAT(result.out, ::testing::ContainsRegex(" / 2\\.5 KB[^\r\n]*\x1b\\[K\r\nZastaveno – "));
    EXPECT_THAT(result.out,
                ::testing::EndsWith("\r\nZastaveno – zbývá stáhnout 600.0 B z 2.5 KB. Co je stažené, "
                                    "zůstává; příští spuštění naváže.\r\n"));
}

TEST_F(QelSync, EveryLineIsValidUtf8WhateverTheManifestOrTheFolderHolds) {
    // A lone 0xFF, an overlong form, a surrogate, a cut sequence.
    for (const std::string bad : {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xC4"}) {
        SCOPED_TRACE(::testing::PrintToString(bad));
        // The manifest is put together as plain text because the JSON library throws when it is
        // asked to dump a string that is not valid UTF-8.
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
    // The entry's place is taken by a folder that is not empty, which a file cannot be renamed
    // over, so the run fails with a text that names the path.
    std::filesystem::create_directories(folder / "f" / "a folder where the file belongs");
    publish({entry_for("f", "f")});
    server.serve("/files/f", "f");
    const ProcessResult result = sync_into(folder, {"--json"});
    EXPECT_EQ(result.exit_status, 1);
    const std::vector<json> lines = json_lines(result.out); // each one parses
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2][0], "error");
    // E8 and E1 each start a sequence that is not continued, so each becomes a U+FFFD of its own.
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
    // "f" and "g" differ in how they are judged: "g" is listed with a size only, so there is no
    // digest to compare.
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
             // The link's target is relative and resolves inside the game folder. What has to go
             // is the link, not the pipe behind it.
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
        // symlink_status looks at the link itself, so a link left in place would fail here even if
        // it led to a regular file.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(game / "f")));
        EXPECT_EQ(read_file(game / "f"), body);
        EXPECT_EQ(read_file(game / "g"), "gggg");
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(game / "f.part")));
    }
}

TEST_F(QelSync, ASecondRunIntoTheSameFolderFailsAtOnceAndWritesNothing) {
    // Holding back the headers for 3 s keeps the first run busy with the folder while the second
    // one starts.
    Reply slow_manifest =
        Reply::ok(json{{"base_url", server.url("/files/")}, {"files", {entry_for("f", "f")}}}.dump());
    slow_manifest.delay_headers = std::chrono::milliseconds(3000);
    server.script(MANIFEST_PATH, {slow_manifest});
    server.serve("/files/f", "f");
    const std::filesystem::path game = dir / "game";
    BackgroundProcess first(qel_sync_command(server, game, {"--timeout", "10"}));
    // Once the manifest has been asked for, the first run already holds the folder; starting the
    // second earlier would leave open which of them comes first.
    while (server.requests(MANIFEST_PATH) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const ProcessResult second = sync_into(game);
    EXPECT_EQ(second.exit_status, 1);
    EXPECT_THAT(second.err, HasSubstr("Chyba: Do složky " + game.string() + " už stahuje jiný běh"));
    // Still the first run's single request: the second gave up before it asked for anything.
    EXPECT_EQ(server.requests(MANIFEST_PATH), 1);

    // The refused run must not disturb the first, which goes on to finish its download.
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(read_file(game / "f"), "f");
}

TEST_F(QelSync, CtrlCStopsTheRunWithinAMomentKeepsWhatIsDoneAndEndsWith130) {
    // "a" arrives at once; "b" trickles for a minute, and a retry pause of a minute waits behind it.
    const std::string a = test_content(2000, 1);
    // 600 bytes in pieces of 10, one each second, take a minute. Together with the 2000 bytes of
    // "a" the total is 2600 bytes, the 2.5 KB of the closing text.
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
        // The server lives through both passes, so the wait below compares with the count before
        // this run and not with zero.
        const int requests_before = server.requests("/files/b");
        BackgroundProcess run(qel_sync_command(server, game, {"--retry-delay", "60", "--timeout", "120"}),
                              (dir / "out").string());
        while (server.requests("/files/b") == requests_before)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Gives the run time to be in the state under test: receiving "b", or pausing after the
        // 503.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto interrupted = std::chrono::steady_clock::now();
        ::kill(run.pid(), SIGINT);
        // 130 is 128 plus 2, the number of SIGINT, as shells report it.
        EXPECT_EQ(run.wait(), 130);
        EXPECT_LT(std::chrono::steady_clock::now() - interrupted,
                  std::chrono::seconds(10)); // not the minute ahead
        const std::vector<std::string> lines = lines_of(read_file(dir / "out"));
        ASSERT_FALSE(lines.empty());
        // All 600 bytes of "b" count as left, including the pieces that had arrived, since its
        // temporary is not kept.
        EXPECT_EQ(lines.back(), "Zastaveno – zbývá stáhnout 600.0 B z 2.5 KB. Co je stažené, zůstává; příští "
                                "spuštění naváže.");
        EXPECT_EQ(read_file(game / "a"), a);
        EXPECT_THAT(files_below(game), ElementsAre("a"));
    }
}

} // namespace
