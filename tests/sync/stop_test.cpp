// A stop (qel_sync's Ctrl+C) ends a run within a moment whatever the run is reading: the digest of a file in
// place, checked by the run or ahead of it, the chunks a temporary holds, the start of a download a
// temporary holds. What a temporary holds stays for the next run, and counts as fetched.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/sync_runs.h"
#include "sync/download_thread.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

constexpr std::uint64_t MiB = 1024 * 1024;
// Reading this much takes seconds on any machine; a stop must not wait for it.
constexpr std::uint64_t BIG = 8192 * MiB;
const std::string SOME_DIGEST(40, 'a');

// A file of `size` zero bytes that takes no room on the disk.
void sparse_file(const fs::path& path, std::uint64_t size) {
    fs::create_directories(path.parent_path());
    write_file(path, "");
    fs::resize_file(path, size);
}

// The chunk list of BIG zero bytes: every chunk the largest, of one digest.
json zero_chunks() {
    const std::string chunk_digest = sha1_of(std::string(4 * MiB, '\0'));
    json list = json::array();
    for (std::uint64_t at = 0; at < BIG; at += 4 * MiB)
        list.push_back(std::to_string(4 * MiB) + ":" + chunk_digest);
    return {{"rule", "gear-1"}, {"min", 262144}, {"avg", 1048576}, {"max", 4 * MiB}, {"list", list}};
}

class Stop : public ::testing::TestWithParam<bool> {
protected:
    // Runs into the game folder, asks it to stop once it has had its manifest for a moment, and gives its
    // messages and how long it took to end after the stop.
    std::vector<std::string> run_and_stop(std::chrono::duration<double>& after_stop) {
        SyncSettings settings = settings_for(server);
        if (!GetParam())
            settings.look_ahead = NO_LOOK_AHEAD;
        settings.stop = std::make_shared<StopSignal>();
        auto queue = std::make_shared<ProgressQueue>();
        std::thread worker([&] { DownloadThread(game.string(), queue, settings).run(); });
        while (server.requests(MANIFEST_PATH) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto stopped = std::chrono::steady_clock::now();
        settings.stop->request();
        worker.join();
        after_stop = std::chrono::steady_clock::now() - stopped;
        return describe(drain(*queue));
    }

    TestServer server;
    TempDir dir;
    fs::path game = dir / "game";
};

TEST_P(Stop, EndsARunWithinAMomentWhateverItReads) {
    const struct {
        const char* name;
        std::string in_place; // file holding BIG zero bytes, "": none
        std::string part;     // the same for the temporary
        bool chunked;
        std::string left; // what the stop says is left to fetch
    } cases[] = {
        {"the digest of a file in place", "big.pak", "", false, "8.0 GB z 8.0 GB"},
        {"the chunks a temporary holds", "", "big.pak.part", true, "0.0 B z 8.0 GB"},
        {"the start of a download a temporary holds", "", "big.pak.part", false, "0.0 B z 8.0 GB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game);
        if (!c.in_place.empty())
            sparse_file(game / c.in_place, BIG);
        if (!c.part.empty())
            sparse_file(game / c.part, BIG);
        json entry = {{"path", "big.pak"}, {"size", BIG}, {"sha1", SOME_DIGEST}};
        if (c.chunked)
            entry["chunks"] = zero_chunks();
        publish_manifest(server, {entry});

        std::chrono::duration<double> after_stop{};
        const std::vector<std::string> messages = run_and_stop(after_stop);
        EXPECT_LT(after_stop.count(), 2.0) << "the stop waited for the reading";
        ASSERT_GE(messages.size(), 2u);
        EXPECT_THAT(messages[messages.size() - 2], HasSubstr("error: Zastaveno – zbývá stáhnout " + c.left));
        if (!c.part.empty()) {
            EXPECT_EQ(fs::file_size(game / c.part), BIG) << "the temporary stays for the next run";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OneAtATimeAndAhead, Stop, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& mode) {
                             return mode.param ? "LookingAhead" : "OneAtATime";
                         });

} // namespace
