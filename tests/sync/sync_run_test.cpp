// The sync worker's runs against the in-process HTTPS server: what it writes into the game folder and
// every message it sends.

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "manifest/manifest.h"
#include "manifest/manifest_reader.h"
#include "net/http_client.h"
#include "platform/folder_lock.h"
#include "support/sync_runs.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "sync/download_thread.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The runs report a download in pieces of this size, so many bodies below are sized around it: MiB
// + 5 bytes give two piece messages, MiB / 2 gives one.
constexpr std::size_t MiB = 1024 * 1024;

// Every run twice: asking for one file at a time, and with the look-ahead that keeps many requests in
// flight. The messages must be the same, to the last value (the clock is read at the same steps).
class SyncRun : public ::testing::TestWithParam<bool> {
protected:
    // A clock that moves one second at each reading, so that speeds are exact.
    SyncSettings settings() {
        // The 2 is the time-out in seconds, which the failure texts quote as "do 2 s". Replies
        // that must fail by waiting have to stay silent longer than that, and replies that must
        // succeed have to stay under it.
        SyncSettings s = settings_for(server, 2);
        if (!look_ahead())
            s.look_ahead = NO_LOOK_AHEAD;
        // The first reading gives 1, the next 2, and so on. The count lives in the fixture and is
        // not set back between runs, so a second run in the same test starts from a later value;
        // speeds are unaffected because they depend on differences. The lambda holds `this`, so a
        // worker with these settings must be done before the fixture goes.
        s.clock = [this] { return clock_now += 1.0; };
        // Pauses are recorded, not slept, so 69 retries at 5 s cost no real time. They do not move
        // the clock either, which keeps them out of the expected speeds.
        s.sleep = [this](double seconds) { sleeps.push_back(seconds); };
        return s;
    }

    // A null base_url stands for the test server's own /files/ address; tests of a bad or refusing
    // address pass their own value.
    void publish(json files, const json& base_url = nullptr) {
        publish_manifest(server, std::move(files), base_url);
    }

    std::vector<ProgressMessage> run(const SyncSettings& s) {
        // A new queue for each run keeps the messages of an earlier run out of the result.
        auto queue = std::make_shared<ProgressQueue>();
        // run() works on the calling thread and returns when the run has ended, so the drain below
        // finds the complete list without waiting. Tests that need the worker's own thread call
        // start() and take_until instead.
        DownloadThread(game.string(), queue, s).run();
        return drain(*queue);
    }
    std::vector<ProgressMessage> run() { return run(settings()); }
    std::vector<std::string> run_described() { return describe(run()); }

    bool look_ahead() const { return GetParam(); }

    TestServer server;
    TempDir dir;
    // Initialised from `dir`, so it must stay declared after it. The folder itself is not created
    // here: some tests check that a refused run has not made it, and the others create it
    // themselves or leave that to the run.
    fs::path game = dir / "game";
    double clock_now = 0;
    std::vector<double> sleeps;
};

// Covers a path with a folder, a blank and a non-ASCII letter, and one with a leading slash. The
// exact message list pins the order: attempt, pieces, the file's own progress, "Hotovo", and a
// closing progress before "done".
TEST_P(SyncRun, FirstRunDownloadsEveryFileAndReportsEachStep) {
    const std::string small = "hello";
    const std::string large = test_content(MiB + 5);
    server.serve("/files/Data/a b/č.dat", small);
    server.serve("/files/top.bin", large);
    // "/top.bin" has no digest, so only its size is listed. The messages show the path as listed,
    // with its slash, while the file on disk and the request address go without a doubled one.
    publish({entry_for("Data/a b/č.dat", small), {{"path", "/top.bin"}, {"size", large.size()}}});

    // The total is 5 + 1048581 = 1048586. The first piece comes at clock 2, one second after the
    // start: speed 5, eta 1048581 / 5 = 209716. The large file's first piece comes at clock 3:
    // 1048581 bytes in 2 s give 524290, and the 5 bytes left take 9.5e-06 s. Its last piece gives
    // 1048586 / 3 = 349529.
    const auto total = std::to_string(small.size() + large.size());
    // Clock: 1 starts the run's downloads, then one reading per piece.
    EXPECT_THAT(
        run_described(),
        ElementsAre("status: Stahuji manifest...", "status: Nalezeno 2 souborů, začínám synchronizaci...",
                    "status: Stahuji Data/a b/č.dat (pokus 1/70)...",
                    "progress: 5/" + total + " speed=5 eta=209716", "progress: 5/" + total,
                    "status: Hotovo Data/a b/č.dat", "status: Stahuji /top.bin (pokus 1/70)...",
                    "progress: 1048581/" + total + " speed=524290 eta=9.5367e-06",
                    "progress: 1048586/" + total + " speed=349529 eta=0", "progress: " + total + "/" + total,
                    "status: Hotovo /top.bin", "progress: " + total + "/" + total, "done: true"));
    EXPECT_EQ(read_file(game / "Data/a b/č.dat"), small);
    EXPECT_EQ(read_file(game / "top.bin"), large);
    EXPECT_THAT(files_below(game), ElementsAre("Data/a b/č.dat", "top.bin"));
    // One request for the manifest, then one per file in manifest order. The blank and the two
    // UTF-8 bytes of "č" are percent-encoded, while the slashes between folders stay as they are.
    EXPECT_THAT(server.targets(),
                ElementsAre(MANIFEST_PATH, "/files/Data/a%20b/%C4%8D.dat", "/files/top.bin"));
}

TEST_P(SyncRun, SecondRunFindsEveryFileCurrentAndDownloadsNothing) {
    const std::string a = test_content(3000, 1);
    const std::string b = test_content(2000, 2);
    server.serve("/files/a", a);
    server.serve("/files/b", b);
    // "a" is listed with its digest and "b" with its size alone, so the second run has to
    // recognise a current file in both ways.
    publish({entry_for("a", a), {{"path", "b"}, {"size", 2000}}});
    // An assertion that stops the test, because the second run shows nothing about skipping unless
    // the first one put both files in place.
    ASSERT_EQ(run().back(), ProgressMessage::done(true));

    // Skipped files count towards the progress in full: 3000 of 5000 after "a", 5000 after "b",
    // then the closing message. None of these has a speed, since no bytes were received.
    EXPECT_THAT(run_described(),
                ElementsAre("status: Stahuji manifest...",
                            "status: Nalezeno 2 souborů, začínám synchronizaci...", "progress: 3000/5000",
                            "status: Přeskakuji a (už aktuální)", "progress: 5000/5000",
                            "status: Přeskakuji b (už aktuální)", "progress: 5000/5000", "done: true"));
    // Still 1 after two runs, the one request being that of the first run.
    EXPECT_EQ(server.requests("/files/a"), 1);
    EXPECT_EQ(server.requests("/files/b"), 1);
}

TEST_P(SyncRun, SendsOnePieceProgressPerMebibyteOfBody) {
    // The sizes sit on both sides of a piece boundary, where a piece too many or too few would
    // show: none for an empty body, one for exactly 1 MiB, two for one byte more.
    const std::size_t sizes[] = {0, 1, MiB - 1, MiB, MiB + 1, 3 * MiB + 7};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string body = test_content(size, static_cast<unsigned>(size));
        server.serve("/files/f", body);
        // "before" makes the run's total known even for an empty "f"; it is current already.
        publish({{{"path", "before"}, {"size", 1}}, entry_for("f", body)});
        // Removes the "f" of the previous size, so that each turn begins with "before" as the only
        // file in the folder.
        fs::remove_all(game);
        write_file(game / "before", "b");

        std::vector<std::int64_t> pieces; // piece progress: the messages with a speed
        for (const ProgressMessage& message : run())
            if (message.speed)
                pieces.push_back(*message.downloaded - 1);
        // Division rounding up: 3 MiB + 7 bytes give 4 pieces, 0 bytes give 0.
        EXPECT_EQ(pieces.size(), (size + MiB - 1) / MiB);
        // Each piece reports the bytes so far, a multiple of 1 MiB except for the last, which is
        // capped at the file's size. For MiB + 1 the expected values are 1048576 and 1048577.
        for (std::size_t i = 0; i < pieces.size(); ++i)
            EXPECT_EQ(pieces[i], static_cast<std::int64_t>(std::min(size, (i + 1) * MiB)));
        EXPECT_EQ(read_file(game / "f"), body);
    }
}

// The rule the table spells out: a digest, if listed and not empty, decides alone; otherwise a
// size above 0 decides; with neither, the file is downloaded again. The `requests` column carries
// the verdict: 0 for kept or refused, 1 for replaced, 70 for a download that fails its check every
// time.
TEST_P(SyncRun, DecidesWhetherAnExistingFileIsCurrent) {
    const std::string served = "served content";
    // With equal lengths, only a digest can tell the two contents apart, which is what the cases
    // with and without one compare.
    const std::string other = "other content!"; // the same length
    std::string upper_digest = sha1_of(served);
    std::transform(upper_digest.begin(), upper_digest.end(), upper_digest.begin(), ::toupper);
    // A digest with blanks around it never matches, so every download fails its check as well.
    const std::string blanked_digest = " " + sha1_of(served) + " ";
    const struct {
        const char* name;
        std::string existing;
        json entry;
        int requests;
    } cases[] = {
        {"digest in upper case matches", served, {{"path", "f"}, {"sha1", upper_digest}}, 0},
        {"digest differs", other, {{"path", "f"}, {"sha1", sha1_of(served)}}, 1},
        {"digest with blanks around it differs", served, {{"path", "f"}, {"sha1", blanked_digest}}, 70},
        {"digest decides, not the size", served, {{"path", "f"}, {"size", 1}, {"sha1", sha1_of(served)}}, 0},
        {"no digest, same size, other content", other, {{"path", "f"}, {"size", other.size()}}, 0},
        {"no digest, other size", "x", {{"path", "f"}, {"size", served.size()}}, 1},
        {"no digest and no size", served, {{"path", "f"}}, 1},
        {"no digest and size 0", served, {{"path", "f"}, {"size", 0}}, 1},
        {"empty digest counts as none", other, {{"path", "f"}, {"size", other.size()}, {"sha1", ""}}, 0},
        // Never a download that cannot be renamed into place: the run ends before fetching anything.
        {"a folder in the file's place", "(folder)", {{"path", "f"}, {"size", served.size()}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.serve("/files/f", served);
        // "g" follows "f" so that the run has more to do once "f" is settled. When "f" fails or a
        // folder blocks it, the run ends with "done: false".
        publish({c.entry, {{"path", "g"}, {"size", 1}}});
        server.serve("/files/g", "g");
        fs::remove_all(game);
        if (c.existing == "(folder)")
            fs::create_directories(game / "f" / "inside");
        else
            write_file(game / "f", c.existing);
        // The server lives through the whole table, so each case compares the count with the one
        // taken just before its run.
        const int before = server.requests("/files/f");

        const auto messages = describe(run());
        const bool folder = c.existing == "(folder)";
        EXPECT_EQ(messages.back(), c.requests < 70 && !folder ? "done: true" : "done: false");
        EXPECT_EQ(server.requests("/files/f") - before, c.requests);
        // The skip message must appear exactly once when nothing was requested, and not at all
        // when the file was downloaded, given up, or blocked by a folder, which also makes no
        // request.
        EXPECT_EQ(std::count(messages.begin(), messages.end(), "status: Přeskakuji f (už aktuální)"),
                  c.requests == 0 && !folder ? 1 : 0);
        if (folder) {
            EXPECT_EQ(messages[messages.size() - 2], "error: Na místě souboru " + (game / "f").string() +
                                                         " je složka. Přesuň ji nebo smaž a zkus to znovu.");
            EXPECT_TRUE(fs::is_directory(game / "f" / "inside"));
        } else {
            // Only a successful download replaces the content. With 0 requests the file was
            // current, and with 70 every attempt failed its check, so the old bytes must still be
            // there.
            EXPECT_EQ(read_file(game / "f"), c.requests == 1 ? served : c.existing);
        }
        // Even after 70 failed attempts no temporary may stay behind, since its bytes did not
        // match the digest.
        EXPECT_FALSE(fs::exists(game / "f.part"));
    }
}

TEST_P(SyncRun, RetriesAFailedAttemptAfterThePause) {
    const std::string body = test_content(100);
    // Replies are given in the order of the list: the first request gets the error, the second the
    // body. The 4 bytes "oops" of the error page are not counted as received, as the speed of
    // exactly 100 shows (100 bytes in one second).
    server.script("/files/f", {Reply::with_status(500, "oops"), Reply::ok(body)});
    publish({entry_for("f", body)});

    EXPECT_THAT(
        run_described(),
        ElementsAre(
            "status: Stahuji manifest...", "status: Nalezeno 1 souborů, začínám synchronizaci...",
            "status: Stahuji f (pokus 1/70)...",
            "retry: Chyba při stahování f: Server odpověděl stavem HTTP 500 – zkusím znovu za 5s (1/70)",
            "status: Stahuji f (pokus 2/70)...", "progress: 100/100 speed=100 eta=0", "progress: 100/100",
            "status: Hotovo f", "progress: 100/100", "done: true"));
    // One failed attempt makes one pause of five seconds, and the success makes none.
    EXPECT_THAT(sleeps, ElementsAre(5.0));
    EXPECT_THAT(files_below(game), ElementsAre("f"));
}

TEST_P(SyncRun, GivesUpAfterSeventyAttemptsAndKeepsTheFileInPlace) {
    const std::string wanted = "the real content";
    // A digest that the served body does not have, so every attempt downloads the file completely
    // and then fails. It is in upper case because the failure text has to quote it exactly as
    // listed.
    const std::string digest = "ABCDEF0123456789ABCDEF0123456789ABCDEF01";
    server.serve("/files/f", wanted);
    publish({{{"path", "f"}, {"sha1", digest}}});
    write_file(game / "f", "old content");

    const auto messages = describe(run());
    const std::string mismatch =
        "Hash nesouhlasí (očekávaný " + digest + ", skutečný " + sha1_of(wanted) + ")";
    ASSERT_GE(messages.size(), 2u);
    // The last failure is worded as an error rather than as another retry, and it carries the
    // reason of the last attempt.
    EXPECT_EQ(messages[messages.size() - 2], "error: Soubor f selhal po 70 pokusech: " + mismatch);
    EXPECT_EQ(messages.back(), "done: false");
    // The retry counter ends at 69/70: the seventieth attempt has no successor to announce.
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "retry: Chyba při stahování f: " + mismatch + " – zkusím znovu za 5s (69/70)"),
              1);
    EXPECT_EQ(server.requests("/files/f"), 70);
    // One fewer than the attempts, because there is no pause after the last.
    EXPECT_EQ(sleeps.size(), 69u);
    // A body must pass its check before it takes the file's place, so a player keeps the old file
    // when the download cannot be completed.
    EXPECT_EQ(read_file(game / "f"), "old content");
    EXPECT_THAT(files_below(game), ElementsAre("f"));
}

// Each case gives one bad reply and then a good one, and expects the same outcome: a single
// announced retry with the right reason, the exact body in place and no temporary left.
TEST_P(SyncRun, RecoversFromEveryKindOfFailedAttempt) {
    const std::string body = test_content(2 * MiB + 10);
    Reply stalled = Reply::ok(body);
    // Stops after one whole piece and 100 bytes more, so the time-out strikes when progress has
    // already been reported.
    stalled.stall_after = MiB + 100;
    Reply cut = Reply::ok(body);
    // Breaks off before the first whole piece has arrived.
    cut.cut_after = MiB / 2;
    Reply slow_headers = Reply::ok(body);
    // Twice the 2 s time-out, so the attempt ends before the first header arrives.
    slow_headers.delay_headers = std::chrono::milliseconds(4000);
    // The same length as the right body, so that no size check can catch it and the digest has to.
    Reply wrong = Reply::ok(test_content(body.size(), 99));
    // A complete answer with fewer bytes than listed. It is not cut on the network, so the digest
    // is what refuses it.
    Reply short_body = Reply::ok(body.substr(0, 1000));
    const struct {
        const char* name;
        Reply first;
        const char* failure;
    } cases[] = {
        {"stall in the middle of the body", stalled, "Server neodpověděl do 2 s"},
        {"no answer at all", slow_headers, "Server neodpověděl do 2 s"},
        {"connection closed in the middle", cut, "Spojení se serverem se přerušilo."},
        {"status 404", Reply::with_status(404), "Server nemá soubor https://127.0.0.1:"}, // names the address
        {"status 500 with a body", Reply::with_status(500, "error page"), "Server odpověděl stavem HTTP 500"},
        {"wrong body", wrong, "Hash nesouhlasí"},
        {"short body", short_body, "Hash nesouhlasí"},
        {"redirect to a file: address", Reply::redirect("file:///etc/passwd"), "file"},
        {"redirect without a location", Reply::with_status(302, "moved"), "Server odpověděl stavem HTTP 302"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game);
        // Longer than the file: nothing a download can go on from.
        write_file(game / "f.part", "stale" + body);
        // The good reply stands second, so a run that did not retry could not end with "done:
        // true".
        server.script("/files/f", {c.first, Reply::ok(body)});
        publish({entry_for("f", body)});

        const auto messages = describe(run());
        EXPECT_EQ(messages.back(), "done: true");
        // Looks for the first retry message; its "(1/70)" below shows that the very first attempt
        // failed, as the case intends.
        const auto retry = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
            return m.starts_with("retry: Chyba při");
        });
        ASSERT_NE(retry, messages.end());
        EXPECT_THAT(*retry, HasSubstr(c.failure));
        EXPECT_THAT(*retry, HasSubstr(" – zkusím znovu za 5s (1/70)"));
        EXPECT_EQ(read_file(game / "f"), body);
        EXPECT_THAT(files_below(game), ElementsAre("f"));
    }
}

// What a player reads when the network fails: a Czech sentence that says what happened and what to do, and
// libcurl's code for support, never libcurl's English.
TEST_P(SyncRun, APlayerReadsWhatWentWrongOnTheNetworkInCzech) {
    const std::string body = test_content(MiB);
    Reply cut = Reply::ok(body);
    cut.cut_after = MiB / 2;
    Reply stalled = Reply::ok(body);
    stalled.stall_after = 1000;
    // Shared by the manifest case and the file case: the sentence must not depend on what was
    // being fetched, only the text around it does.
    const std::string refused_text =
        "K serveru se nepodařilo připojit. Zkontroluj připojení k internetu, nebo to zkus později. (chyba "
        "libcurl 7)";
    const struct {
        const char* name;
        std::vector<Reply> replies;    // of the file "f"
        std::string base_url;          // "": the test server's
        std::string manifest_url;      // "": the test server's
        std::vector<std::string> read; // messages the player reads, in this order among the others
    } cases[] = {
        {"a cut transfer",
         {cut, Reply::ok(body)},
         "",
         "",
         {"retry: Chyba při stahování f: Spojení se serverem se přerušilo. Zkontroluj připojení k internetu. "
          "(chyba libcurl 18) – zkusím znovu za 5s (1/70)",
          "done: true"}},
        {"a server that stops sending",
         {stalled, Reply::ok(body)},
         "",
         "",
         {"retry: Chyba při stahování f: Server neodpověděl do 2 s. Zkontroluj připojení k internetu, nebo "
          "to zkus později. – zkusím znovu za 5s (1/70)",
          "done: true"}},
        {"a manifest address that refuses the connection",
         {},
         "",
         refusing_url(MANIFEST_PATH),
         {"status: Stahuji manifest...", "error: " + refused_text, "done: false"}},
        {"a file address that refuses the connection",
         {},
         refusing_url("/files/"),
         "",
         {"retry: Chyba při stahování f: " + refused_text + " – zkusím znovu za 5s (69/70)",
          "error: Soubor f selhal po 70 pokusech: " + refused_text, "done: false"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game);
        server.script("/files/f", c.replies);
        publish({entry_for("f", body)}, c.base_url.empty() ? json(nullptr) : json(c.base_url));
        SyncSettings s = settings();
        // Replaces the whole list of manifest addresses, so the run has no working one to turn to.
        if (!c.manifest_url.empty())
            s.manifest_urls = {c.manifest_url};

        const std::vector<std::string> messages = describe(run(s));
        std::vector<std::string> read;
        // Keeps the messages that the case names, in the order they were sent. Comparing the
        // result with the case's list then demands that each is present, in this order and exactly
        // once; a repeated message would make the lists differ.
        std::copy_if(messages.begin(), messages.end(), std::back_inserter(read), [&](const std::string& m) {
            return std::find(c.read.begin(), c.read.end(), m) != c.read.end();
        });
        EXPECT_EQ(read, c.read) << ::testing::PrintToString(messages);
    }
}

TEST_P(SyncRun, KeepsAFileThatArrivesSlowlyButSteadily) {
    // Every wait is shorter than the time-out and the speed some 2.5 KiB/s, above the floor, although the
    // whole transfer takes longer.
    const std::string body = test_content(10000);
    // Ten pieces of 1000 bytes, 400 ms apart, take some 4 s in all.
    Reply trickle = Reply::ok(body);
    trickle.trickle_piece = 1000;
    trickle.trickle_delay = std::chrono::milliseconds(400);
    server.script("/files/f", {trickle});
    publish({entry_for("f", body)});
    SyncSettings s = settings();
    // Lower than the transfer's whole duration but above each 0.4 s gap, so the test fails if the
    // time-out were counted from the start of the transfer.
    s.http_timeout = 1.5;

    EXPECT_EQ(run(s).back(), ProgressMessage::done(true));
    EXPECT_EQ(read_file(game / "f"), body);
    // A single request shows that the slow transfer was accepted at once and not rescued by a
    // retry.
    EXPECT_EQ(server.requests("/files/f"), 1);
}

TEST_P(SyncRun, FollowsRedirectionsButNotEndlessly) {
    const std::string body = "moved file";
    server.script("/files/f", {Reply::redirect(server.url("/elsewhere/f"))});
    server.serve("/elsewhere/f", body);
    // An address that redirects to itself. The single reply in the list answers all of its
    // requests, however often it is asked.
    server.script("/files/loop", {Reply::redirect(server.url("/files/loop"))});
    // "f" comes first, so it is in place before "loop" uses up its attempts and ends the run.
    publish({entry_for("f", body), {{"path", "loop"}}});

    const auto messages = describe(run());
    EXPECT_EQ(read_file(game / "f"), body);
    EXPECT_THAT(messages[messages.size() - 2], HasSubstr("Soubor loop selhal po 70 pokusech:"));
    EXPECT_THAT(messages[messages.size() - 2], HasSubstr("20"));
    // Each attempt asks once and then follows MAX_REDIRECTS redirections before it gives up, hence
    // the + 1. Going round in circles is an ordinary failed attempt, so it is repeated 70 times.
    EXPECT_EQ(server.requests("/files/loop"), 70 * (HttpClient::MAX_REDIRECTS + 1));
}

TEST_P(SyncRun, ManifestServedThroughARedirection) {
    server.script("/old/manifest.json", {Reply::redirect(server.url(MANIFEST_PATH))});
    server.serve("/files/a", "a");
    publish({entry_for("a", "a")});
    SyncSettings s = settings();
    // The run knows only the old address; publish() put the manifest at MANIFEST_PATH, so it can
    // be reached solely through the redirection.
    s.manifest_urls = {server.url("/old/manifest.json")};
    EXPECT_EQ(run(s).back(), ProgressMessage::done(true));
    EXPECT_EQ(read_file(game / "a"), "a");
}

TEST_P(SyncRun, AManifestThatCannotBeUsedEndsTheRunAtOnce) {
    const std::string valid_files = R"([{"path":"a","size":1}])";
    const struct {
        const char* name;
        Reply manifest;
        std::string error; // the whole text, or a part of it after "~"
    } cases[] = {
        {"not found", Reply::with_status(404),
         "Server nemá soubor " + server.url(MANIFEST_PATH) + " (HTTP 404)"},
        {"server error", Reply::with_status(503, "{}"), "Server odpověděl stavem HTTP 503"},
        {"not JSON", Reply::ok("<html>maintenance</html>"), "~není platný JSON"},
        {"array", Reply::ok("[]"), "Manifest není objekt JSON"},
        {"byte-order mark", Reply::ok("\xEF\xBB\xBF{}"), "~BOM"},
        {"no base_url and no files", Reply::ok("{}"), "V manifestu chybí klíč 'base_url'"},
        {"empty files", Reply::ok(R"({"base_url":"https://x/","files":[]})"),
         "Manifest neobsahuje žádné položky (pole 'files' je prázdné)"},
        {"size null",
         Reply::ok(R"({"base_url":"https://x/","files":[{"path":"a","size":1},{"path":"b","size":null}]})"),
         "~nelze přečíst"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.script(MANIFEST_PATH, {c.manifest});
        const auto messages = run();
        // Three messages mean that the "Nalezeno" status was never sent: the manifest was refused
        // as a whole, before work on its files began.
        ASSERT_EQ(messages.size(), 3u) << ::testing::PrintToString(describe(messages));
        EXPECT_EQ(messages[0], ProgressMessage::status("Stahuji manifest..."));
        EXPECT_EQ(messages[1].kind, MessageKind::error);
        if (c.error.starts_with("~"))
            EXPECT_THAT(messages[1].text, HasSubstr(c.error.substr(1)));
        else
            EXPECT_EQ(messages[1].text, c.error);
        EXPECT_EQ(messages[2], ProgressMessage::done(false));
        // Expected to be 1 in each turn of the loop, so this relies on script() starting the count
        // for the path anew.
        EXPECT_EQ(server.requests(MANIFEST_PATH), 1); // never retried
        // The game folder is made only after the manifest has been accepted; a refused one leaves
        // no trace on the disk.
        EXPECT_FALSE(fs::exists(game));
    }
}

TEST_P(SyncRun, ADeeplyNestedValueEndsTheRunWithAShortText) {
    // Far deeper than any recursive walk over the value (a copy, a dump into the failure text) survives.
    const std::size_t depth = 300000;
    // 600000 characters of nested empty arrays. This is well-formed JSON, so the parser accepts it
    // and the failure has to come from reading the value under the key.
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    const std::string base = "\"" + server.url("/files/") + "\"";
    const struct {
        const char* key;
        std::string manifest;
        std::string error; // a part of the failure text
    } cases[] = {
        {"base_url", "{\"base_url\":" + deep + ",\"files\":[{\"path\":\"a\"}]}", "není text: [...]"},
        {"path", "{\"base_url\":" + base + ",\"files\":[{\"path\":" + deep + "}]}", "není text: [...]"},
        {"size", "{\"base_url\":" + base + ",\"files\":[{\"path\":\"a\",\"size\":" + deep + "}]}",
         "nelze přečíst: [...]"},
        {"sha1", "{\"base_url\":" + base + ",\"files\":[{\"path\":\"a\",\"sha1\":" + deep + "}]}",
         "není text: [...]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        server.serve(MANIFEST_PATH, c.manifest);
        const auto messages = run();
        // At least three, not exactly: an error may come before or after the "Nalezeno" status,
        // depending on the key, so the checks below count from the end.
        ASSERT_GE(messages.size(), 3u);
        EXPECT_EQ(messages[messages.size() - 2].kind, MessageKind::error);
        EXPECT_THAT(messages[messages.size() - 2].text, HasSubstr(c.error));
        // The text must shorten the value to "[...]"; quoting it would put hundreds of thousands
        // of brackets before the player.
        EXPECT_LT(messages[messages.size() - 2].text.size(), 200u);
        EXPECT_EQ(messages.back(), ProgressMessage::done(false));
    }
}

TEST_P(SyncRun, AnEndlessManifestIsCutOffAt64MiB) {
    // Blanks are legal white space before a JSON value, so the size is the first thing wrong with
    // this answer. With pieces of 4 MiB the limit of 64 MiB is reached exactly after 16 pieces and
    // passed by the seventeenth.
    Reply endless = Reply::ok(std::string(MAX_MANIFEST_SIZE + 4 * MiB, ' '));
    endless.trickle_piece = 4 * MiB;
    server.script(MANIFEST_PATH, {endless});
    EXPECT_THAT(describe(run()),
                ElementsAre("status: Stahuji manifest...",
                            "error: Manifest je větší než 64 MiB, takový spouštěč nepřijme", "done: false"));
}

TEST_P(SyncRun, AManifestThatIsNotUtf8EndsTheRunWithAReadableText) {
    // Each value breaks UTF-8 differently: a byte that never occurs in it, "/" encoded in two
    // bytes where one is required, the code point U+D800 that is reserved for UTF-16, and a lead
    // byte whose continuation is replaced by the closing quote.
    const struct {
        const char* name;
        std::string bad;
    } cases[] = {
        {"a lone 0xFF", "\xFF"},
        {"an overlong form", "\xC0\xAF"},
        {"a surrogate", "\xED\xA0\x80"},
        {"a cut sequence", "\xC4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The text is joined by hand because the JSON library refuses to dump a string that is not
        // valid UTF-8, so publish() could not send it.
        server.serve(MANIFEST_PATH, "{\"base_url\":\"" + server.url("/files/") +
                                        "\",\"files\":[{\"path\":\"a" + c.bad + "\"}]}");
        const auto messages = run();
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[1].kind, MessageKind::error);
        EXPECT_THAT(messages[1].text, ::testing::StartsWith("Manifest není platný text v UTF-8"));
        EXPECT_EQ(messages[2], ProgressMessage::done(false));
    }
}

TEST_P(SyncRun, ATemporaryThatIsALinkIsReplacedNotFollowed) {
    const std::string body = "the game file";
    server.serve("/files/f", body);
    publish({entry_for("f", body)});
    // Beside the game folder, not in it, so that a write through the link would be visible as a
    // change outside.
    const fs::path outside = dir / "outside";
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "a dangling link" : "a link to a file");
        fs::remove_all(game);
        fs::remove_all(outside);
        fs::create_directories(game);
        // For the dangling link neither the target nor its folder exists.
        if (!dangling)
            write_file(outside / "target", "not ours");
        fs::create_symlink(outside / "target", game / "f.part");

        EXPECT_EQ(run().back(), ProgressMessage::done(true));
        // Renaming a followed link into place would make "f" itself a link to the outside; it must
        // be a regular file.
        EXPECT_FALSE(fs::is_symlink(game / "f"));
        EXPECT_EQ(read_file(game / "f"), body);
        EXPECT_THAT(files_below(game), ElementsAre("f"));
        if (dangling)
            EXPECT_FALSE(fs::exists(outside / "target"));
        else
            EXPECT_EQ(read_file(outside / "target"), "not ours");
    }
}

TEST_P(SyncRun, ASecondRunInTheSameFolderIsRefusedAtOnce) {
    server.serve("/files/f", "f");
    publish({entry_for("f", "f")});
    // The folder has to be there before the test can take its lock; no run has made it yet.
    fs::create_directories(game);
    {
        // Stands for a first run still at work. The lock lasts until the end of this block, and it
        // must refuse a second holder within the same process too.
        const FolderLock first_run(game);
        const auto messages = run();
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[0], ProgressMessage::status("Stahuji manifest..."));
        EXPECT_EQ(messages[1].kind, MessageKind::error);
        EXPECT_THAT(messages[1].text, HasSubstr("Do složky " + game.string() + " už stahuje jiný běh"));
        EXPECT_EQ(messages[2], ProgressMessage::done(false));
        // Nothing was requested although "Stahuji manifest..." was sent: the lock is tried after
        // that message and before the first request.
        EXPECT_EQ(server.total_requests(), 0);
        // The refused run wrote nothing, and the lock itself leaves no file in the game folder
        // that a player could find.
        EXPECT_TRUE(fs::is_empty(game));
    }
    // The lock went with the block above, so the same folder can be used again at once.
    EXPECT_EQ(run().back(), ProgressMessage::done(true));
}

TEST_P(SyncRun, AFolderCreatedByTheRunIsLockedToo) {
    // The window and qel_sync make the folder first; a run that makes it itself holds it from then on.
    Reply slow = Reply::ok("f");
    // Long enough for the test to try the lock while the run is still waiting, yet under the 2 s
    // time-out, so the attempt does not fail.
    slow.delay_headers = std::chrono::milliseconds(1500);
    server.script("/files/f", {slow});
    publish({entry_for("f", "f")});
    auto queue = std::make_shared<ProgressQueue>();
    // The DownloadThread object is a temporary and is gone after this line, while the worker goes
    // on. Both sides share the queue by shared_ptr, so it outlives whichever lets go first.
    DownloadThread(game.string(), queue, settings()).start();
    const auto attempt = ProgressMessage::attempt_status("Stahuji f (pokus 1/70)...", "f");
    // Once the attempt is announced, the run has created the folder and must hold its lock; trying
    // earlier would race with the worker.
    ASSERT_EQ(take_until(*queue, attempt).back(), attempt);
    EXPECT_THROW(FolderLock{game}, std::runtime_error);
    EXPECT_EQ(take_until(*queue, ProgressMessage::done(true)).back(), ProgressMessage::done(true));
    // Works right after "done" was received, so the run has to release the lock before it sends
    // its last message. Otherwise a player who starts again at once could be refused.
    EXPECT_NO_THROW(FolderLock{game});
}

TEST_P(SyncRun, AnEntryNamedLikeATemporaryIsRefusedBeforeItsNeighbourIsLost) {
    // Listed before "a", "a.part" would be overwritten by a's download on every run.
    server.serve("/files/a.part", "part");
    server.serve("/files/a", "a");
    publish({entry_for("a.part", "part"), entry_for("a", "a")});
    const auto messages = describe(run());
    EXPECT_THAT(
        messages,
        ElementsAre("status: Stahuji manifest...", "status: Nalezeno 2 souborů, začínám synchronizaci...",
                    ::testing::AllOf(HasSubstr("error: Cesta 'a.part'"), HasSubstr(".part")), "done: false"));
    // Only the manifest was requested: the clash of names is found over the whole list before the
    // first download, although "a.part" on its own would be fetched first.
    EXPECT_EQ(server.total_requests(), 1);
    EXPECT_TRUE(fs::is_empty(game));
}

TEST_P(SyncRun, ServerWithoutATrustedCertificateIsRefused) {
    publish({{{"path", "a"}}});
    SyncSettings s = settings();
    // Takes away the test server's own CA, which leaves nothing that vouches for its certificate.
    s.ca_file = "";
    const auto messages = run(s);
    // A failed certificate check on the manifest ends the run at once, without the retries that a
    // file would get.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1].kind, MessageKind::error);
    EXPECT_EQ(messages[1].text,
              "Certifikát serveru není důvěryhodný nebo mu vypršela platnost. Zkontroluj datum "
              "a čas v počítači. (chyba libcurl 60)");
}

TEST_P(SyncRun, ACaBuiltInAsTextNeedsNoFileWhereTheRunRuns) {
    // A launcher built with its CA carries the CA's text; one that carried the build machine's path of it
    // failed every request wherever that file was not.
    server.serve("/files/a", "a");
    publish({entry_for("a", "a")});
    // Read before the file is removed below; afterwards this string is the only copy of the CA
    // that the test holds.
    const std::string ca_text = read_file(server.ca_file());
    const std::string gone = server.ca_file();
    fs::remove(gone);
    const struct {
        const char* name;
        std::string ca_file;
        std::string ca_certificates;
        std::string last;
    } cases[] = {
        {"the CA's text", "", ca_text, "done: true"},
        {"the path of the CA's file, which is not there", gone, "", "done: false"},
    };
    // The two cases differ just in how the CA is given. The second shows that the file is really
    // gone, and so that the first did not succeed by reading it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game);
        SyncSettings s = settings();
        s.ca_file = c.ca_file;
        s.ca_certificates = c.ca_certificates;
        const auto messages = describe(run(s));
        EXPECT_EQ(messages.back(), c.last);
        EXPECT_EQ(fs::exists(game / "a"), c.last == "done: true");
    }
}

TEST_P(SyncRun, RunWithoutATotalSendsProgressWithoutValues) {
    server.serve("/files/a", test_content(10));
    server.serve("/files/b", "b");
    // "a" has no size and "b" lists 0, so the sum is 0 and counts as unknown. A size of 0 also
    // counts as none when judging an existing file, so "b" is downloaded again although it is
    // there with the right byte.
    publish({{{"path", "a"}}, {{"path", "b"}, {"size", 0}}});
    write_file(game / "b", "b");

    // Without a total, each of these files gives a single progress message with no values, and the
    // closing progress before "done" is left out.
    EXPECT_THAT(run_described(), ElementsAre("status: Stahuji manifest...",
                                             "status: Nalezeno 2 souborů, začínám synchronizaci...",
                                             "status: Stahuji a (pokus 1/70)...", "progress: -/-",
                                             "status: Hotovo a", "status: Stahuji b (pokus 1/70)...",
                                             "progress: -/-", "status: Hotovo b", "done: true"));
}

TEST_P(SyncRun, SizesCountAsListedNotAsReceived) {
    // "a" lists 2048 as text and is shorter, "b" lists 10.7 and has 10 bytes; "c" has no size and any body.
    server.serve("/files/a", test_content(1000, 1));
    server.serve("/files/b", test_content(10, 2));
    server.serve("/files/c", test_content(5, 3));
    // The listed total is 2048 + 10 = 2058: the text is read as a number, the fraction is dropped,
    // and "c" adds nothing. Without a digest, a body shorter than its listed size is accepted.
    publish({{{"path", "a"}, {"size", "2048"}}, {{"path", "b"}, {"size", 10.7}}, {{"path", "c"}}});

    // After "a" the count jumps from the 1000 bytes received to the 2048 listed. The speed keeps
    // to real bytes: 1010 in 2 s give 505 for "b", 1015 in 3 s give 338.333 for "c". The piece of
    // "c" passes the total, 2063 of 2058, with an eta of 0 rather than a negative one, and the
    // count falls back to 2058 once it is done.
    EXPECT_THAT(run_described(),
                ElementsAre("status: Stahuji manifest...",
                            "status: Nalezeno 3 souborů, začínám synchronizaci...",
                            "status: Stahuji a (pokus 1/70)...", "progress: 1000/2058 speed=1000 eta=1.058",
                            "progress: 2048/2058", "status: Hotovo a", "status: Stahuji b (pokus 1/70)...",
                            "progress: 2058/2058 speed=505 eta=0", "progress: 2058/2058", "status: Hotovo b",
                            "status: Stahuji c (pokus 1/70)...", "progress: 2063/2058 speed=338.333 eta=0",
                            "progress: 2058/2058", "status: Hotovo c", "progress: 2058/2058", "done: true"));
}

TEST_P(SyncRun, ABodyLongerThanTheListedSizeFailsItsAttempt) {
    // An endless answer must not fill the disk: the attempt ends as soon as the excess arrives.
    const std::string body = test_content(10);
    // 8 MiB in pieces of 64 KiB, 20 ms apart, last more than two seconds, while the listed 10
    // bytes are exceeded by the very first piece.
    Reply endless = Reply::ok(test_content(8 * MiB));
    endless.trickle_piece = 64 * 1024;
    endless.trickle_delay = std::chrono::milliseconds(20);
    // The second reply is a single byte too long, the smallest excess there is; the third fits
    // exactly.
    server.script("/files/f", {endless, Reply::ok(body + "x"), Reply::ok(body)});
    // No digest, so the listed size alone can refuse the first two answers.
    publish({{{"path", "f"}, {"size", 10}}});

    const auto messages = describe(run());
    const std::string too_long = "Server poslal víc dat, než manifest uvádí (10 B)";
    EXPECT_THAT(messages, ::testing::Contains("retry: Chyba při stahování f: " + too_long +
                                              " – zkusím znovu za 5s (1/70)"));
    EXPECT_THAT(messages, ::testing::Contains("retry: Chyba při stahování f: " + too_long +
                                              " – zkusím znovu za 5s (2/70)"));
    EXPECT_EQ(messages.back(), "done: true");
    // No piece of an oversized answer is reported or kept.
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.find("speed=") != std::string::npos; }),
              1);
    EXPECT_EQ(read_file(game / "f"), body);
    EXPECT_THAT(files_below(game), ElementsAre("f"));
    EXPECT_EQ(server.requests("/files/f"), 3);
}

TEST_P(SyncRun, SpeedCountsFailedAttemptsAndTheEtaWhatIsLeft) {
    const std::string body = test_content(MiB + MiB / 2);
    Reply cut = Reply::ok(body);
    // Cut exactly at a piece boundary, so the failed attempt reports one whole piece before it
    // breaks.
    cut.cut_after = MiB;
    server.script("/files/f", {cut, Reply::ok(body)});
    server.serve("/files/g", test_content(MiB / 2));
    // Without digests: nothing could check a download that went on, so "f" starts again from zero.
    publish({{{"path", "f"}, {"size", body.size()}}, {{"path", "g"}, {"size", MiB / 2}}});

    std::vector<std::string> pieces;
    // Progress messages without a speed, such as the one sent when a file is done, are left out.
    // In the third piece 0.5 MiB are left at 2.5 MiB per 3 s, which gives the eta of 0.6.
    for (const ProgressMessage& m : run())
        if (m.speed)
            pieces.push_back(describe(m));
    // The run's downloads start at clock 1 and every piece reads the clock once more; 2 MiB are listed.
    // The second attempt counts "f" from zero again, while the speed keeps the failed attempt's bytes.
    EXPECT_THAT(pieces, ElementsAre("progress: 1048576/2097152 speed=1.04858e+06 eta=1", // 1 MiB in 1 s
                                    "progress: 1048576/2097152 speed=1.04858e+06 eta=1", // 2 MiB in 2 s
                                    "progress: 1572864/2097152 speed=873813 eta=0.6",    // 2.5 MiB in 3 s
                                    "progress: 2097152/2097152 speed=786432 eta=0"));    // 3 MiB in 4 s
}

TEST_P(SyncRun, EntryWithoutAPathEndsTheRunWhenItsTurnComes) {
    for (const char* name : {"a", "b", "d", "e"})
        server.serve(std::string("/files/") + name, name);
    // The entry without a path stands in the middle, so the test can tell the files before it from
    // those after it.
    publish(
        {entry_for("a", "a"), entry_for("b", "b"), {{"size", 1}}, entry_for("d", "d"), entry_for("e", "e")});

    const auto messages = run();
    EXPECT_EQ(messages[messages.size() - 2].kind, MessageKind::error);
    EXPECT_EQ(messages.back(), ProgressMessage::done(false));
    EXPECT_THAT(files_below(game), ElementsAre("a", "b"));
    // Holds with the look-ahead as well: it must not ask for files beyond an entry that will end
    // the run. Both are served, so a request would have been counted.
    EXPECT_EQ(server.requests("/files/d") + server.requests("/files/e"), 0);
}

TEST_P(SyncRun, RefusesPathsOutsideTheGameFolderBeforeWritingAnything) {
    // Besides paths that climb out with "..", the list has those that name no file at all: empty,
    // slashes alone, or ending in ".".
    const std::string paths[] = {"../evil", "sub/../../evil", "..", "", "/", "//", ".", "sub/."};
    for (const std::string& path : paths) {
        SCOPED_TRACE("'" + path + "'");
        fs::remove_all(dir / "game");
        fs::create_directories(game);
        // The address is served, so a path that was wrongly let through would be downloaded and
        // its file would turn up in the listing below.
        server.serve("/files/" + path, "evil");
        // "ok" stands first and is downloaded as usual; the bad path is refused when its turn
        // comes, and nothing is written for it.
        publish({entry_for("ok", "ok"), {{"path", path}, {"size", 4}}});
        server.serve("/files/ok", "ok");

        const auto messages = run();
        EXPECT_EQ(messages[messages.size() - 2].kind, MessageKind::error);
        EXPECT_THAT(messages[messages.size() - 2].text, HasSubstr("'" + path + "'"));
        // Lists the files of the whole temporary folder, not just the game folder, because
        // "../evil" would land beside "game".
        EXPECT_THAT(files_below(dir.path()), ElementsAre("game/ok"));
    }
}

TEST_P(SyncRun, ABaseUrlThatIsNoWebAddressFailsTheFirstEntry) {
    // One value that is no text and two addresses with schemes other than http or https.
    for (const json& base : {json(5), json("ftp://127.0.0.1/files/"), json("file:///etc/")}) {
        SCOPED_TRACE(base.dump());
        publish({{{"path", "a"}, {"size", 1}}}, base);
        const auto messages = describe(run());
        // No "pokus" message and no retry: an address that cannot be used does not become usable
        // by trying again. The "Nalezeno" status still comes first, since the value is judged when
        // the first file's address is needed.
        EXPECT_THAT(messages, ElementsAre("status: Stahuji manifest...",
                                          "status: Nalezeno 1 souborů, začínám synchronizaci...",
                                          ::testing::StartsWith("error: "), "done: false"));
        EXPECT_FALSE(fs::exists(game / "a"));
    }
}

TEST_P(SyncRun, FewConnectionsServeTheWholeRun) {
    json files = json::array();
    for (int i = 0; i < 30; ++i) {
        const std::string name = "f" + std::to_string(i);
        server.serve("/files/" + name, test_content(4096, i));
        // The content is made again from the same size and seed, so the digest matches the body
        // served above.
        files.push_back(entry_for(name, test_content(4096, i)));
    }
    publish(files);
    EXPECT_EQ(run().back(), ProgressMessage::done(true));
    // 30 files and the manifest, so a new connection for each request would show clearly in the
    // count below.
    EXPECT_EQ(server.total_requests(), 31);
    // One at a time, the connection is kept; ahead, over HTTP/1.1, a few are kept.
    if (look_ahead())
        EXPECT_LE(server.connections(), HttpClient::MAX_CONNECTIONS);
    else
        EXPECT_EQ(server.connections(), 1);
}

TEST_P(SyncRun, LeavesAStalePartBesideACurrentFile) {
    server.serve("/files/f", "f");
    publish({entry_for("f", "f")});
    write_file(game / "f", "f");
    write_file(game / "f.part", "left by a killed run");
    EXPECT_EQ(run().back(), ProgressMessage::done(true));
    // A current file needs no download, so its temporary is not opened, used or removed. The
    // temporary of a file that the release dropped is treated differently: it is deleted.
    EXPECT_EQ(read_file(game / "f.part"), "left by a killed run");
}

TEST_P(SyncRun, NativeProgramsStayExecutable) {
    // The manifest entries say nothing about permissions and the names carry no hint, so the run
    // has to go by the first bytes: a "#!" line or a native program is made executable, plain data
    // is not. The empty file checks that a body too short to hold such a mark is handled.
    const struct {
        const char* name;
        std::string body;
        bool executable;
    } cases[] = {
        {"qel", "#!/bin/sh\necho hi\n", true},
        {"elf", native_program(test_content(100)), true},
        {"data.bin", "plain data", false},
        {"empty", "", false},
    };
    json files = json::array();
    for (const auto& c : cases) {
        server.serve(std::string("/files/") + c.name, c.body);
        files.push_back(entry_for(c.name, c.body));
    }
    publish(files);
    ASSERT_EQ(run().back(), ProgressMessage::done(true));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_executable(game / c.name), c.executable);
    }
}

TEST_P(SyncRun, AFileAReleaseDroppedIsDeletedOnlyWhileItHoldsItsListedBytes) {
    const std::string old_map = "the old map";
    const fs::path outside = dir / "outside";
    publish_dropped_files(server, game, outside, old_map);
    // A link in the place of a temporary. The run must neither delete it nor touch what it points
    // to, which the checks at the end confirm for both.
    fs::create_symlink(outside / "target", game / "link.map.part");
    // In the folder but in neither list of the manifest, so the run has no claim to it.
    write_file(game / "unlisted.dat", "nobody's");

    const auto messages = describe(run());
    // The checks below look seven messages back from the end; with fewer, that would read before
    // the start of the list.
    ASSERT_GE(messages.size(), 7u);
    EXPECT_EQ(messages.back(), "done: true");
    // After every listed file is in place, and only the file that holds exactly its listed bytes, or a
    // temporary of a dropped file.
    EXPECT_EQ(messages[messages.size() - 7], "status: Hotovo kept.dat");
    // The four messages about dropped files, without the last two of the run. "changed.map" and
    // "link.map" themselves are kept without a message, so a line about either would break this
    // exact list.
    EXPECT_THAT(
        std::vector(messages.end() - 6, messages.end() - 2),
        ElementsAre("status: Odstraňuji maps/old.map (vydání ho už nemá)",
                    "status: Odstraňuji changed.map.part (vydání už nemá changed.map)",
                    "status: Nechávám linked/old.map (vydání ho už nemá, ale cesta k němu vede přes odkaz)",
                    "status: Odstraňuji big.bin.part (vydání už nemá big.bin)"));
    EXPECT_FALSE(fs::exists(game / "maps" / "old.map"));
    EXPECT_TRUE(fs::is_directory(game / "maps")) << "folders are no files a release dropped";
    // Its bytes are no longer those listed, so it counts as the player's and stays, while the
    // temporary beside it was deleted.
    EXPECT_EQ(read_file(game / "changed.map"), "the player's own map");
    EXPECT_FALSE(fs::exists(game / "changed.map.part"));
    EXPECT_EQ(read_file(game / "kept.dat"), "listed again");
    EXPECT_TRUE(fs::is_symlink(game / "link.map"));
    EXPECT_TRUE(fs::is_symlink(game / "link.map.part"));
    EXPECT_EQ(read_file(outside / "target"), old_map);
    // The folder "linked" leads here. The file holds exactly the listed bytes, so only the check
    // for links on the way kept it from being deleted.
    EXPECT_EQ(read_file(outside / "old.map"), old_map);
    EXPECT_FALSE(fs::exists(game / "big.bin.part"));
    EXPECT_EQ(read_file(game / "unlisted.dat"), "nobody's");
}

TEST_P(SyncRun, AFileAReleaseDroppedOutsideTheFolderRefusesTheManifest) {
    server.serve("/files/a", "a");
    // Built by hand because publish() takes only files and a base address. The third pair of
    // braces in "removed" makes an array of one object; with one pair fewer it would be the object
    // itself.
    json manifest = {{"base_url", server.url("/files/")},
                     {"files", {entry_for("a", "a")}},
                     {"removed", {{{"path", "../victim"}, {"sha1", sha1_of("x")}}}}};
    server.serve(MANIFEST_PATH, manifest.dump());
    // Holds exactly the bytes of the listed digest, so it would be deleted if the path were
    // followed.
    write_file(dir / "victim", "x");
    const auto messages = describe(run());
    // The bad path refuses the whole manifest before any work on its files, so "a" is not
    // downloaded either.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_THAT(messages[1],
                HasSubstr("error: Soubor '../victim', který vydání odebralo, nelze hledat ve složce hry"));
    EXPECT_EQ(read_file(dir / "victim"), "x");
    EXPECT_FALSE(fs::exists(game / "a"));
}

TEST_P(SyncRun, TheSamePathListedTwiceIsDownloadedOnce) {
    server.serve("/files/f", "twice");
    // "f" and "/f" lead to the same file. The second entry is judged when its turn comes, after
    // the first is in place, and is then current; the look-ahead must not have asked for it in the
    // meantime.
    publish({entry_for("f", "twice"), entry_for("/f", "twice")});
    const auto messages = describe(run());
    EXPECT_EQ(messages.back(), "done: true");
    EXPECT_EQ(server.requests("/files/f"), 1);
    EXPECT_THAT(messages, ::testing::Contains("status: Přeskakuji /f (už aktuální)"));
}

TEST_P(SyncRun, StartedWorkerReportsThroughTheQueueFromItsOwnThread) {
    server.serve("/files/f", "f");
    publish({entry_for("f", "f")});
    auto queue = std::make_shared<ProgressQueue>();
    // The other tests call run() on their own thread. Here start() returns while the worker still
    // runs, so the test has to wait for "done" before it reads the file or lets the fixture go.
    DownloadThread(game.string(), queue, settings()).start();
    EXPECT_EQ(take_until(*queue, ProgressMessage::done(true)).back(), ProgressMessage::done(true));
    EXPECT_EQ(read_file(game / "f"), "f");
}

INSTANTIATE_TEST_SUITE_P(OneAtATimeAndAhead, SyncRun, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& mode) {
                             // These names become part of each test's name, so a failure shows in
                             // which mode it happened: `true` is the look-ahead, as in
                             // look_ahead().
                             return mode.param ? "LookingAhead" : "OneAtATime";
                         });

} // namespace
