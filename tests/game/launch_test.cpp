/*
 * Starts games with launch_game and checks what really ran. Small scripts stand in for wine and
 * for the game, and each leaves a record of its program, arguments and working folder. A script
 * may still be running when launch_game returns, so the tests wait for the records before they
 * compare them. The last two tests cover the failures: a folder without a game, and a game that
 * the system refuses to run.
 */
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/game_executable.h"
#include "game/launch.h"
#include "support/game_fixtures.h"
#include "support/temp_dir.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Resolves symbolic links, so that a recorded working folder can be compared even when the
// temporary folder lies behind one. The path has to exist, or canonical throws.
std::string physical(const std::filesystem::path& path) {
    return std::filesystem::canonical(path).string();
}

// A game folder "hra" and a search path "bin" with or without a stand-in wine; both record their runs.
class LaunchGame : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(dir / "bin"); }

    // Writes to the same records as the game's script. A single record therefore shows not only
    // that one of the two ran but also that the other did not.
    void install_wine() { write_recording_script(dir / "bin/wine", records()); }
    void install_game(const std::string& name) { write_recording_script(dir / "hra" / name, records()); }
    std::filesystem::path records() const { return dir / "records"; }
    std::string game_dir() const { return (dir / "hra").string(); }

    TempDir dir;
    // Built from dir, so it has to be declared after it. With this one folder on the search path,
    // a wine of the machine itself is not found.
    ScopedEnvironment path{"PATH", (dir / "bin").string()};
};

TEST_F(LaunchGame, StartsAWindowsProgramThroughWineInItsFolder) {
    install_wine();
    install_game("qel.exe");
    launch_game(game_dir());
    // The local name hides the fixture's method, hence the this-> here and in the tests below.
    const std::vector<Record> records = wait_for_records(this->records());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].program, (dir / "bin/wine").string());
    EXPECT_THAT(records[0].arguments, ElementsAre(game_dir() + "/qel.exe"));
    EXPECT_EQ(records[0].working_folder, physical(game_dir()));
    // A child that ran on or was never waited for would show up here.
    EXPECT_TRUE(has_no_children());
}

TEST_F(LaunchGame, StartsANativeGameDirectlyAlthoughWineIsThere) {
    install_wine();
    install_game("qel");
    launch_game(game_dir());
    const std::vector<Record> records = wait_for_records(this->records());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].program, game_dir() + "/qel");
    EXPECT_THAT(records[0].arguments, IsEmpty());
    EXPECT_EQ(records[0].working_folder, physical(game_dir()));
}

TEST_F(LaunchGame, StartsTheGameDirectlyWithoutWine) {
    install_game("QeL");
    // The slash at the end must not be doubled: the program is expected as ".../hra/QeL".
    launch_game(game_dir() + "/");
    const std::vector<Record> records = wait_for_records(this->records());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].program, game_dir() + "/QeL");
    EXPECT_THAT(records[0].arguments, IsEmpty());
    EXPECT_EQ(records[0].working_folder, physical(game_dir()));
}

TEST_F(LaunchGame, TakesARelativeFolderFromTheLaunchersWorkingFolder) {
    // wine runs in the game's folder, where "hra/Qel.exe" would name another file.
    install_wine();
    install_game("Qel.exe");
    ScopedWorkingFolder working_folder(dir.path());
    launch_game("hra");
    const std::vector<Record> records = wait_for_records(this->records());
    ASSERT_EQ(records.size(), 1u);
    // The argument has to be absolute. The prefix is the system's own report of the working
    // folder, which can differ from dir when a symbolic link is on the way.
    EXPECT_THAT(records[0].arguments, ElementsAre(std::filesystem::current_path().string() + "/hra/Qel.exe"));
    EXPECT_EQ(records[0].working_folder, physical(game_dir()));
}

TEST_F(LaunchGame, StartsOneMoreGameOnEveryCall) {
    install_wine();
    install_game("Qel.exe");
    launch_game(game_dir());
    launch_game(game_dir());
    // Waits for two records; after only one, the second game might not have written yet.
    EXPECT_EQ(wait_for_records(records(), 2).size(), 2u);
    EXPECT_TRUE(has_no_children());
}

TEST_F(LaunchGame, FailsWithTheCzechTextWhenThereIsNoExecutable) {
    std::filesystem::create_directories(dir / "empty");
    // A folder with a candidate's name, which must not be taken for the game.
    std::filesystem::create_directories(dir / "folders/Qel.exe");
    write_file(dir / "a_file", "");
    install_wine();
    for (const std::filesystem::path& folder :
         {dir / "missing", dir / "empty", dir / "folders", dir / "a_file"}) {
        SCOPED_TRACE(folder);
        EXPECT_THAT([&] { launch_game(folder.string()); },
                    ThrowsMessage<std::runtime_error>(StrEq(GAME_NOT_FOUND_TEXT)));
    }
    // is_empty throws for a path that does not exist, so this relies on install_wine() having set
    // up the records folder. It shows that wine was started for none of the four folders.
    EXPECT_TRUE(std::filesystem::is_empty(records()));
}

TEST_F(LaunchGame, FailsWithTheSystemsTextWhenTheGameCannotStartWithoutWine) {
    const std::string g = game_dir();
    // Both files are found as the game, and the start itself fails. The first may be executed but
    // is in no format the system runs; its length is given as 8 because the text would otherwise
    // end at the first zero byte. The second is a proper script without the execute bit.
    const struct {
        std::string name;
        std::string content;
        mode_t mode;
        std::string failure;
    } cases[] = {
        {"Qel.exe", std::string("MZ\x90\0\3\0\0\0", 8), 0755,
         "Program " + g +
             "/Qel.exe nejde spustit: chybí, není to program pro tento systém, nebo ho nesmíš spouštět. "
             "(Exec format error)"},
        {"qel", "#!/bin/sh\n", 0644,
         "Program " + g +
             "/qel nejde spustit: chybí, není to program pro tento systém, nebo ho nesmíš spouštět. "
             "(Permission denied)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file_with_mode(dir / "hra" / c.name, c.content, c.mode);
        EXPECT_THAT([&] { launch_game(g); }, ThrowsMessage<std::runtime_error>(StrEq(c.failure)));
        // A Qel.exe left behind would be chosen before the qel of the second row.
        std::filesystem::remove(dir / "hra" / c.name);
    }
}

} // namespace
