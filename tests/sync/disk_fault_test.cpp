// qel_sync on a disk that fills up, a game folder that is read-only, a game folder deleted or renamed during
// a run, and a file in place that cannot be replaced: what a pause cannot heal ends the run at once with a
// Czech sentence, what it may heal is tried again; nothing half-written stays, the file in place is
// untouched, and nothing is written outside the folder the run holds.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include "support/process.h"
#include "support/sync_runs.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// Sizes here are powers of two, and so is the "MB" of the messages: 5 * MiB is reported as 5.0 MB.
constexpr std::size_t MiB = 1024 * 1024;

// A mount made by the test, taken away again at the end.
class Mount {
public:
    // A failed mount does not throw: the reason is kept in error, which stays empty on success.
    // SKIP_UNLESS_MOUNTED therefore has to follow before the test writes there, or the files would
    // land on the ordinary disk beneath.
    Mount(const char* source, const fs::path& mount_point, const char* type, unsigned long flags,
          const char* options)
        : target(mount_point) {
        // A bind mount onto a file needs that file to exist already, so folders are made only
        // where the path names nothing yet.
        if (!fs::exists(target))
            fs::create_directories(target);
        if (::mount(source, target.c_str(), type, flags, options) != 0)
            error = std::strerror(errno);
    }
    ~Mount() {
        // Only a mount that succeeded is taken away, and MNT_DETACH unhooks it even while a file
        // there is still open. Mounts are locals of the test body, so they go before the fixture's
        // dir is destroyed.
        if (error.empty())
            ::umount2(target.c_str(), MNT_DETACH);
    }
    bool failed() const { return !error.empty(); }
    std::string error;

private:
    fs::path target;
};

// A macro because GTEST_SKIP returns from the function it stands in: expanded in the test body, it
// ends the test. In a loop over cases it ends the whole test too.
#define SKIP_UNLESS_MOUNTED(mount)                                                                           \
    if ((mount).failed())                                                                                    \
    GTEST_SKIP() << "cannot mount here (" << (mount).error                                                   \
                 << "); these tests need root in a system that allows it"

class DiskFault : public ::testing::Test {
protected:
    void publish(json files) { publish_manifest(server, std::move(files)); }

    // Returns the parsed --json lines in the order printed; json::parse throws on a line that is
    // not JSON, which fails the test. The exit status is checked here as well: 0 after done true
    // or no output, 1 after any other last line.
    std::vector<json> sync(const fs::path& target) {
        const ProcessResult result = run_process(qel_sync_command(server, target, {"--json"}));
        std::vector<json> lines;
        for (const std::string& line : lines_of(result.out))
            lines.push_back(json::parse(line));
        EXPECT_EQ(result.exit_status, lines.empty() || lines.back() == json({"done", true}) ? 0 : 1);
        return lines;
    }

    static int count_starting(const std::vector<json>& lines, const std::string& prefix) {
        // Only a status line is sure to hold text in second place. In a done line it is a boolean,
        // on which get<std::string>() would throw, so the kind has to be checked first.
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const json& line) {
            return line[0] == "status" && line[1].get<std::string>().starts_with(prefix);
        }));
    }

    TestServer server;
    TempDir dir;
};

TEST_F(DiskFault, FilesThatCannotFitAreNotFetchedAtAll) {
    // The 1 MiB old file leaves at most 3 of these 4 MiB. With the 6 MiB file the folder would
    // grow by 6 - 1 = 5 MiB, the 5.0 MB of the message.
    Mount disk("tmpfs", dir / "disk", "tmpfs", 0, "size=4m");
    SKIP_UNLESS_MOUNTED(disk);
    const std::string old_content = test_content(MiB, 1);
    const std::string new_content = test_content(6 * MiB, 2);
    write_file(dir / "disk" / "game" / "big.pak", old_content);
    server.serve("/files/big.pak", new_content);
    publish({entry_for("big.pak", new_content)});

    const std::vector<json> lines = sync(dir / "disk" / "game");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(count_starting(lines, "Stahuji big.pak"), 0);
    // The last line is the done message, so the error that explains it stands one before the end;
    // the size check above keeps the index in range.
    const std::string error = lines[lines.size() - 2][1];
    EXPECT_THAT(error, HasSubstr("Na disku se složkou " + (dir / "disk" / "game").string() +
                                 " není dost místa: stahování potřebuje 5.0 MB, volných je jen "));
    EXPECT_THAT(error, HasSubstr(". Uvolni místo a zkus to znovu."));
    EXPECT_EQ(server.requests("/files/big.pak"), 0);
    EXPECT_TRUE(read_file(dir / "disk" / "game" / "big.pak") == old_content);
}

TEST_F(DiskFault, TheRoomATemporaryNeedsIsCountedAndTheRunsOwnTemporariesAreFree) {
    const std::string old_content = test_content(12 * MiB, 1);
    const std::string new_content = test_content(12 * MiB, 2);
    const std::string small_new = test_content(6 * MiB, 3);
    const struct {
        const char* name;
        const char* disk;
        std::vector<std::pair<std::string, std::string>> left; // files in the folder before the run
        std::string content;                                   // of big.pak on the server
        bool fits;
    } cases[] = {
        // The old file stays until its new one is complete beside it: 12 MiB more for a moment.
        {"a same-size update", "size=16m", {{"big.pak", old_content}}, new_content, false},
        // A temporary that an earlier run left is the run's to replace: its room is free.
        {"a stale temporary of the launcher's own",
         "size=8m",
         {{"big.pak.part", test_content(5 * MiB, 4)}},
         small_new,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Mount disk("tmpfs", dir / "disk", "tmpfs", 0, c.disk);
        SKIP_UNLESS_MOUNTED(disk);
        for (const auto& [name, content] : c.left)
            write_file(dir / "disk" / "game" / name, content);
        server.serve("/files/big.pak", c.content);
        publish({entry_for("big.pak", c.content)});

        const std::vector<json> lines = sync(dir / "disk" / "game");
        ASSERT_GE(lines.size(), 2u);
        if (c.fits) {
            EXPECT_EQ(lines.back(), json({"done", true}));
            EXPECT_TRUE(read_file(dir / "disk" / "game" / "big.pak") == c.content);
            continue;
        }
        EXPECT_THAT(
            lines[lines.size() - 2][1].get<std::string>(),
            HasSubstr("Na disku se složkou " + (dir / "disk" / "game").string() + " není dost místa"));
        EXPECT_EQ(server.requests("/files/big.pak"), 0) << "refused before a byte crossed the network";
        EXPECT_TRUE(read_file(dir / "disk" / "game" / "big.pak") == old_content);
    }
}

TEST_F(DiskFault, ADiskThatFillsUpEndsTheRunAtOnceAndKeepsTheOldFile) {
    Mount disk("tmpfs", dir / "disk", "tmpfs", 0, "size=4m");
    SKIP_UNLESS_MOUNTED(disk);
    const std::string old_content = test_content(MiB, 1);
    const std::string new_content = test_content(6 * MiB, 2);
    write_file(dir / "disk" / "game" / "big.pak", old_content);
    server.serve("/files/big.pak", new_content);
    // Without a listed size nobody can tell beforehand how much the file needs.
    publish({{{"path", "big.pak"}, {"sha1", sha1_of(new_content)}}});

    const std::vector<json> lines = sync(dir / "disk" / "game");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(count_starting(lines, "Stahuji big.pak (pokus "), 1);
    EXPECT_EQ(count_starting(lines, "Chyba při stahování"), 0);
    EXPECT_EQ(lines[lines.size() - 2], json({"error", "Na disku není dost místa pro " +
                                                          (dir / "disk" / "game" / "big.pak.part").string() +
                                                          ". Uvolni místo a zkus to znovu."}));
    EXPECT_TRUE(read_file(dir / "disk" / "game" / "big.pak") == old_content);
    EXPECT_THAT(files_below(dir / "disk" / "game"), ElementsAre("big.pak"));
}

TEST_F(DiskFault, AReadOnlyGameFolderChangesNothing) {
    Mount disk("tmpfs", dir / "disk", "tmpfs", 0, "size=4m");
    SKIP_UNLESS_MOUNTED(disk);
    write_file(dir / "disk" / "a.dat", "current");
    write_file(dir / "disk" / "b.dat", "old");
    Mount read_only("none", dir / "disk", nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
    SKIP_UNLESS_MOUNTED(read_only);
    server.serve("/files/a.dat", "current");
    server.serve("/files/b.dat", "new");
    server.serve("/files/sub/c.dat", "c");

    publish({entry_for("a.dat", "current"), entry_for("b.dat", "new")});
    std::vector<json> lines = sync(dir / "disk");
    EXPECT_EQ(count_starting(lines, "Přeskakuji a.dat"), 1);
    EXPECT_EQ(count_starting(lines, "Stahuji b.dat (pokus "), 1);
    EXPECT_EQ(
        lines[lines.size() - 2],
        json({"error", (dir / "disk" / "b.dat.part").string() +
                           " leží na disku, na který nelze zapisovat. Připoj disk pro zápis, nebo vyber "
                           "složku na jiném disku."}));

    // A folder that cannot be created fails its entry at once, without attempts.
    publish({entry_for("sub/c.dat", "c")});
    lines = sync(dir / "disk");
    EXPECT_EQ(count_starting(lines, "Stahuji sub/c.dat"), 0);
    EXPECT_THAT(
        lines[lines.size() - 2][1].get<std::string>(),
        EndsWith((dir / "disk" / "sub").string() +
                 " leží na disku, na který nelze zapisovat. Připoj disk pro zápis, nebo vyber složku na "
                 "jiném disku."));

    EXPECT_EQ(read_file(dir / "disk" / "b.dat"), "old");
    EXPECT_THAT(files_below(dir / "disk"), ElementsAre("a.dat", "b.dat"));
}

TEST_F(DiskFault, AFileThatCannotBeReplacedStaysAsItWasAndItsNewVersionWaitsBesideIt) {
    // A file with something mounted on it cannot be renamed over, as a running game's file on Windows.
    write_file(dir / "game" / "in use.dat", "placeholder");
    write_file(dir / "held open", "the old content");
    std::optional<Mount> held(std::in_place, (dir / "held open").c_str(), dir / "game" / "in use.dat",
                              nullptr, MS_BIND, nullptr);
    SKIP_UNLESS_MOUNTED(*held);
    server.serve("/files/in use.dat", "the new content");
    server.serve("/files/after.dat", "after");
    publish({entry_for("in use.dat", "the new content"), entry_for("after.dat", "after")});

    // Every attempt of the file is its rename: the verified new version is fetched once.
    const std::vector<json> lines = sync(dir / "game");
    EXPECT_EQ(count_starting(lines, "Stahuji in use.dat (pokus "), 70);
    EXPECT_EQ(count_starting(lines, "Chyba při stahování in use.dat: "), 69);
    EXPECT_THAT(lines[lines.size() - 2][1].get<std::string>(),
                HasSubstr("Soubor in use.dat selhal po 70 pokusech:"));
    EXPECT_EQ(server.requests("/files/in use.dat"), 1);
    EXPECT_EQ(read_file(dir / "game" / "in use.dat"), "the old content");
    // The file after it in the batch still goes into place.
    EXPECT_EQ(read_file(dir / "game" / "after.dat"), "after");
    EXPECT_EQ(read_file(dir / "game" / "in use.dat.part"), "the new content");

    // Once the file is free, the next run puts the waiting version in place without a request.
    held.reset();
    EXPECT_EQ(sync(dir / "game").back(), json({"done", true}));
    EXPECT_EQ(read_file(dir / "game" / "in use.dat"), "the new content");
    EXPECT_EQ(server.requests("/files/in use.dat"), 1);
    EXPECT_THAT(files_below(dir / "game"), ElementsAre("after.dat", "in use.dat"));
}

} // namespace
