// qel_sync killed with SIGKILL at random moments of its runs, again and again: a file in place only ever
// holds its old or its new complete content; every ".part" left is either the complete new file, waiting
// for its batch's rename, which the next run takes up without a request, or the one being written; and the
// next run finishes the job.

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
#include "support/sync_runs.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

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
    int verified_left = 0; // complete temporaries the kills left
    const auto end = Clock::now() + std::chrono::duration<double>(loop_seconds());
    reset_game();
    while (Clock::now() < end) {
        BackgroundProcess run(command);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        run.stop(SIGKILL);
        ++iterations;

        std::vector<std::string> complete_parts;
        int incomplete_parts = 0;
        for (const std::string& file : files_below(game)) {
            if (!file.ends_with(".part"))
                continue;
            const std::string name = file.substr(0, file.size() - 5);
            ASSERT_TRUE(new_content.contains(name)) << file << " after kill " << iterations;
            if (read_file(game / file) == new_content[name])
                complete_parts.push_back(name);
            else
                ++incomplete_parts;
        }
        ASSERT_LE(incomplete_parts, 1) << "after kill " << iterations;
        verified_left += static_cast<int>(complete_parts.size());
        for (const auto& [name, content] : new_content) {
            if (!fs::exists(game / name)) {
                ASSERT_FALSE(old_content.contains(name)) << name << " vanished after kill " << iterations;
                continue;
            }
            const std::string in_place = read_file(game / name);
            ASSERT_TRUE(in_place == content || (old_content.contains(name) && in_place == old_content[name]))
                << name << " holds neither its old nor its new content after kill " << iterations;
        }
        if (iterations % 10 == 0) {
            // What the killed run verified costs the next run no request.
            std::map<std::string, int> asked;
            for (const std::string& name : complete_parts)
                asked[name] = server.requests("/files/" + name);
            ASSERT_EQ(run_process(command).exit_status, 0);
            for (const auto& [name, before] : asked)
                EXPECT_EQ(server.requests("/files/" + name), before) << name << " after kill " << iterations;
            reset_game(); // so that the kills keep landing while files are still old
        }
    }
    ASSERT_EQ(run_process(command).exit_status, 0);
    for (const auto& [name, content] : new_content)
        EXPECT_TRUE(read_file(game / name) == content) << name;
    std::printf("%d kills in %.0f s, a full run taking %ld ms; %d verified temporaries left waiting\n",
                iterations, loop_seconds(), static_cast<long>(run_time.count() / 1000), verified_left);
    RecordProperty("kills", iterations);
}

} // namespace
