// qel_sync killed with SIGKILL at random moments of its runs, again and again: a file in place only ever
// holds its old or its new complete content, at most one ".part" is left, and the next run finishes the job.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/sync_runs.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// How long the loop runs; QEL_KILL_LOOP_SECONDS makes it longer for a thorough check.
double loop_seconds() {
    const char* value = std::getenv("QEL_KILL_LOOP_SECONDS");
    return value ? std::atof(value) : 8.0;
}

TEST(KillLoop, EveryFileInPlaceIsOldOrNewAndTheNextRunFinishes) {
    clear_proxy_variables();
    TestServer server;
    TempDir dir;
    const fs::path game = dir / "game";
    std::map<std::string, std::string> new_content;
    std::map<std::string, std::string> old_content;
    json files = json::array();
    for (int i = 0; i < 8; ++i) {
        const std::string name = "Data/soubor " + std::to_string(i) + ".pak";
        new_content[name] = test_content(384 * 1024 + 1000 * i, 100 + i);
        Reply slow = Reply::ok(new_content[name]);
        slow.trickle_piece = 64 * 1024;
        slow.trickle_delay = std::chrono::milliseconds(2);
        server.script("/files/" + name, {slow});
        files.push_back(entry_for(name, new_content[name]));
        if (i % 2 == 0)
            old_content[name] = test_content(100 * 1024, 200 + i);
    }
    publish_manifest(server, files);
    const std::vector<std::string> command = qel_sync_command(server, game);
    const auto reset_game = [&] {
        fs::remove_all(game);
        for (const auto& [name, content] : old_content)
            write_file(game / name, content);
    };

    // One full run tells how long a run takes; the kills land anywhere within that time.
    reset_game();
    const auto started = Clock::now();
    ASSERT_EQ(run_process(command).exit_status, 0);
    const auto run_time = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> moment(0, run_time.count());
    int iterations = 0;
    const auto end = Clock::now() + std::chrono::duration<double>(loop_seconds());
    reset_game();
    while (Clock::now() < end) {
        BackgroundProcess run(command);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        run.stop(SIGKILL);
        ++iterations;

        const std::vector<std::string> in_game = files_below(game);
        ASSERT_LE(std::count_if(in_game.begin(), in_game.end(),
                                [](const std::string& file) { return file.ends_with(".part"); }),
                  1)
            << "after kill " << iterations;
        for (const auto& [name, content] : new_content) {
            if (!fs::exists(game / name)) {
                ASSERT_FALSE(old_content.contains(name)) << name << " vanished after kill " << iterations;
                continue;
            }
            const std::string in_place = read_file(game / name);
            ASSERT_TRUE(in_place == content || (old_content.contains(name) && in_place == old_content[name]))
                << name << " holds neither its old nor its new content after kill " << iterations;
        }
        if (iterations % 10 == 0)
            reset_game(); // so that the kills keep landing while files are still old
    }
    ASSERT_EQ(run_process(command).exit_status, 0);
    for (const auto& [name, content] : new_content)
        EXPECT_TRUE(read_file(game / name) == content) << name;
    std::printf("%d kills in %.0f s, a full run taking %ld ms\n", iterations, loop_seconds(),
                static_cast<long>(run_time.count() / 1000));
    RecordProperty("kills", iterations);
}

} // namespace
