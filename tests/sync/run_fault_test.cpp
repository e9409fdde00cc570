// Runs that meet what a flaky network, a hostile manifest or a player's own hands do to them while they
// work: an outage, a failure met ahead, two spellings of one file, the game folder deleted or renamed in
// the middle of a run.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/sync_runs.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "sync/download_thread.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Every case twice: one request at a time, and looking ahead.
class RunFault : public ::testing::TestWithParam<bool> {
protected:
    SyncSettings settings() {
        SyncSettings s = settings_for(server);
        if (!GetParam())
            s.look_ahead = NO_LOOK_AHEAD;
        s.sleep = [this](double seconds) { sleeps.push_back(seconds); };
        return s;
    }

    std::vector<std::string> run() { return run_sync(game, settings()); }

    // Runs in the background, until its messages are taken.
    struct Background {
        std::shared_ptr<ProgressQueue> queue = std::make_shared<ProgressQueue>();
        std::thread thread;
        std::vector<std::string> finish() {
            thread.join();
            return describe(drain(*queue));
        }
    };
    Background start(const fs::path& folder) {
        Background running;
        running.thread = std::thread([queue = running.queue, s = settings(), folder] {
            DownloadThread(folder.string(), queue, s).run();
        });
        return running;
    }

    void wait_for_request(const std::string& path, int count = 1) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (server.requests(path) < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_GE(server.requests(path), count);
    }

    static long count_starting(const std::vector<std::string>& messages, const std::string& prefix) {
        return std::count_if(messages.begin(), messages.end(),
                             [&](const std::string& m) { return m.starts_with(prefix); });
    }

    TestServer server;
    TempDir dir;
    fs::path game = dir / "game";
    std::vector<double> sleeps;
};

TEST_P(RunFault, AnOutageCostsItsLengthNotOneAttemptPerFileAhead) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 100; ++i)
        files.emplace_back("f" + std::to_string(i) + ".dat", test_content(1000, i));
    publish_files(server, files);
    // Down for the first 1.5 s of the files, with a real pause of 1 s after each failed attempt.
    server.go_down("/files/", std::chrono::milliseconds(1500));
    SyncSettings s = settings();
    s.retry_delay = 1;
    s.sleep = [this](double seconds) {
        sleeps.push_back(seconds);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };

    const std::vector<std::string> messages = run_sync(game, s);
    EXPECT_EQ(messages.back(), "done: true");
    // The first entry waits the outage out; no other entry pays for it.
    EXPECT_LE(count_starting(messages, "retry: Chyba při stahování"), 3);
    EXPECT_EQ(count_starting(messages, "retry: Chyba při stahování"),
              count_starting(messages, "retry: Chyba při stahování f0.dat"));
    EXPECT_LE(sleeps.size(), 3u);
    for (const auto& [name, content] : files)
        EXPECT_EQ(read_file(game / name), content);
}

TEST_P(RunFault, AFetchAheadThatFailedIsNoAttempt) {
    const std::string a = test_content(1000, 1);
    const std::string b = test_content(2000, 2);
    // "a" answers late, so that "b" is fetched ahead meanwhile (when the run looks ahead), and that fetch
    // fails.
    Reply late_a = Reply::ok(a);
    late_a.delay_headers = std::chrono::milliseconds(500);
    server.script("/files/a", {late_a});
    server.script("/files/b", {Reply::with_status(503), Reply::ok(b)});
    publish_manifest(server, {entry_for("a", a), entry_for("b", b)});

    const std::vector<std::string> messages = run();
    EXPECT_EQ(messages.back(), "done: true");
    EXPECT_EQ(read_file(game / "b"), b);
    EXPECT_EQ(server.requests("/files/b"), 2);
    if (GetParam()) {
        // The failed fetch left no trace: b's first attempt is its own, and it succeeds.
        EXPECT_EQ(count_starting(messages, "retry: Chyba při"), 0);
        EXPECT_EQ(count_starting(messages, "status: Stahuji b (pokus 1/70)..."), 1);
        EXPECT_THAT(sleeps, IsEmpty());
    } else {
        EXPECT_EQ(count_starting(messages, "retry: Chyba při stahování b: Server odpověděl stavem HTTP 503"),
                  1);
    }
}

TEST_P(RunFault, TwoSpellingsOfOneFileNeverPassForCurrent) {
    const std::string x = "the x entry";
    const std::string y = "the y entry";
    server.serve("/files/a", x);
    server.serve("/files/./a", y);
    write_file(game / "a", y); // what the second spelling would call current
    publish_manifest(server, {entry_for("a", x), entry_for("./a", y)});

    const std::vector<std::string> messages = run();
    EXPECT_EQ(count_starting(messages, "status: Přeskakuji"), 0);
    EXPECT_EQ(messages[messages.size() - 2],
              "error: Cesta './a' v manifestu obsahuje složku '.', takže by tentýž soubor jmenovala jinak");
    EXPECT_EQ(read_file(game / "a"), x);
}

TEST_P(RunFault, AFileWhereAnotherEntryNeedsAFolderIsRefusedBeforeAnythingIsFetched) {
    server.serve("/files/x", "x");
    server.serve("/files/x/y", "y");
    publish_manifest(server, {entry_for("x", "x"), entry_for("x/y", "y")});

    EXPECT_THAT(run(), ElementsAre("status: Stahuji manifest...",
                                   "error: Položka 'x' je v manifestu soubor, ale položka 'x/y' potřebuje na "
                                   "jeho místě složku",
                                   "done: false"));
    EXPECT_EQ(server.total_requests(), 1);
    EXPECT_THAT(files_below(game), IsEmpty());
}

TEST_P(RunFault, AGameFolderDeletedDuringTheRunEndsItAtOnceAndIsNotMadeAgain) {
    Reply late = Reply::ok("late");
    late.delay_headers = std::chrono::milliseconds(400);
    server.script("/files/a", {late});
    server.serve("/files/b", "b");
    publish_manifest(server, {entry_for("a", "late"), entry_for("b", "b")});
    fs::create_directories(game);

    Background running = start(game);
    wait_for_request("/files/a");
    fs::remove_all(game);
    const std::vector<std::string> messages = running.finish();
    EXPECT_EQ(count_starting(messages, "status: Stahuji a (pokus "), 1);
    EXPECT_EQ(count_starting(messages, "retry: Chyba při"), 0);
    EXPECT_THAT(messages[messages.size() - 2], EndsWith(" neexistuje: složka hry nebo její část zmizela."));
    EXPECT_FALSE(fs::exists(game)) << "the run wrote into a folder it did not hold";
}

TEST_P(RunFault, AGameFolderRenamedDuringTheRunKeepsItsFilesAndANewRunOnTheOldNameItsOwn) {
    const std::string a = test_content(3000, 1);
    const std::string b = test_content(4000, 2);
    Reply late = Reply::ok(a);
    late.delay_headers = std::chrono::milliseconds(400);
    server.script("/files/a", {late, Reply::ok(a)});
    server.serve("/files/b", b);
    publish_manifest(server, {entry_for("a", a), entry_for("b", b)});
    fs::create_directories(game);

    Background first = start(game);
    wait_for_request("/files/a");
    fs::rename(game, dir / "renamed");
    // The old name is free: a second run makes a new folder there and fills it on its own.
    const std::vector<std::string> second = run();
    const std::vector<std::string> messages = first.finish();
    EXPECT_EQ(messages.back(), "done: true");
    EXPECT_EQ(second.back(), "done: true");
    for (const fs::path& folder : {dir / "renamed", game}) {
        SCOPED_TRACE(folder.string());
        EXPECT_EQ(read_file(folder / "a"), a);
        EXPECT_EQ(read_file(folder / "b"), b);
        EXPECT_THAT(files_below(folder), ElementsAre("a", "b"));
    }
}

INSTANTIATE_TEST_SUITE_P(OneAtATimeAndAhead, RunFault, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& mode) {
                             return mode.param ? "LookingAhead" : "OneAtATime";
                         });

} // namespace
