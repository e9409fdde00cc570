// The plan of a run, as a dry run tells it: for each entry whether the run would leave its file, fetch it
// whole (or the rest a temporary lacks) or patch it by chunks, and the bytes that would cross the network,
// read from what the folder holds and written nowhere; the figure is what the run then really asks for.

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "manifest/manifest.h"
#include "manifest/manifest_reader.h"
#include "support/sync_runs.h"
#include "sync/run_plan.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t MiB = 1024 * 1024;

// The bytes the requests of a run for `path` asked for: each range's length, or `size` for a whole file.
std::uint64_t asked_for(const std::vector<SeenRequest>& seen, const std::string& path, std::uint64_t size) {
    static const std::regex range(R"(bytes=(\d+)-(\d+))");
    std::uint64_t bytes = 0;
    for (const SeenRequest& request : seen) {
        if (request.target != path)
            continue;
        std::smatch match;
        bytes += std::regex_match(request.range, match, range)
                     ? std::stoull(match[2].str()) - std::stoull(match[1].str()) + 1
                     : size;
    }
    return bytes;
}

TEST(RunPlan, TellsForEachEntryHowTheRunWouldBringItAndWhatItCostsWritingNothing) {
    TestServer server;
    TempDir dir;
    const fs::path game = dir / "game";
    const std::string current = test_content(2000, 1);
    const std::string missing = test_content(3000, 2);
    const std::string resumed = test_content(10000, 3);
    const std::string old_pack = test_content(6 * MiB, 4);
    std::string new_pack = old_pack;
    new_pack[3 * MiB] ^= 1;
    const std::string fresh_pack = test_content(2 * MiB, 5);
    write_file(game / "current.dat", current);
    write_file(game / "resumed.dat.part", resumed.substr(0, 4000));
    write_file(game / "Data" / "pack.pak", old_pack);
    const json files = {entry_for("current.dat", current),
                        entry_for("missing.dat", missing),
                        entry_for("resumed.dat", resumed),
                        chunked_entry_for("Data/pack.pak", new_pack),
                        chunked_entry_for("fresh.pak", fresh_pack),
                        entry_for("current.dat", current),
                        {{"path", "unsized.dat"}}};
    const std::string manifest = json{{"base_url", server.url("/files/")}, {"files", files}}.dump();
    const RunPlan plan =
        plan_run(TakenManifest{parse_manifest(manifest), server.url(MANIFEST_PATH), std::nullopt, manifest});

    using Way = EntryPlan::Way;
    const struct {
        Way way;
        std::optional<std::uint64_t> fetched;
    } expected[] = {
        {Way::current, 0},
        {Way::whole, missing.size()},
        {Way::whole, resumed.size() - 4000},
        {Way::by_chunks, std::nullopt},  // checked against the run's requests below
        {Way::whole, fresh_pack.size()}, // nothing at hand: one whole request
        {Way::current, 0},               // listed again: the earlier entry writes it
        {Way::whole, std::nullopt},
    };
    const std::vector<std::string> before = files_below(game);
    std::vector<EntryPlan> planned;
    {
        const GameFolder folder(game);
        for (std::size_t i = 0; i < std::size(expected); ++i) {
            SCOPED_TRACE(files[i]["path"].get<std::string>());
            planned.push_back(plan_entry(plan, &folder, i, [] {}));
            EXPECT_EQ(planned.back().way, expected[i].way);
            if (expected[i].way != Way::by_chunks) {
                EXPECT_EQ(planned.back().fetched, expected[i].fetched);
            }
        }
    }
    EXPECT_EQ(files_below(game), before) << "a plan writes nothing";
    ASSERT_TRUE(planned[3].fetched);
    EXPECT_LT(*planned[3].fetched, new_pack.size() / 2) << "a patch, not the file";

    // The run then asks for exactly that much of the patched file.
    server.serve("/files/Data/pack.pak", new_pack);
    EXPECT_EQ(plan.taken.manifest.size(), files.size());
    publish_manifest(server, json::array({chunked_entry_for("Data/pack.pak", new_pack)}));
    SyncSettings settings = settings_for(server);
    const std::vector<std::string> messages = run_sync(game, settings);
    ASSERT_EQ(messages.back(), "done: true") << messages[messages.size() - 2];
    EXPECT_EQ(asked_for(server.seen(), "/files/Data/pack.pak", new_pack.size()), *planned[3].fetched);
}

} // namespace
