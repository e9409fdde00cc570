/*
 * Checks which file of a game folder is taken for the game, and how its path and the folder's
 * absolute path are spelled. The branch is passed as an argument, so the Windows rules run on the
 * same file system as the others, with real files in a temporary folder. What comes back is the
 * folder as typed, joined with the candidate's own spelling, which on the Windows branch can
 * differ from the name on the disk.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "game/game_executable.h"
#include "support/game_fixtures.h"
#include "support/temp_dir.h"

namespace {

// One entry of a test folder: "f:NAME" a regular file, "d:NAME" a folder, "p:NAME" a named pipe,
// "l:NAME>TARGET" a symbolic link.
void make_entry(const std::filesystem::path& folder, const std::string& entry) {
    // Skips the kind and the colon, so an entry needs at least two characters.
    const std::string name = entry.substr(2);
    switch (entry[0]) {
    case 'f':
        write_file(folder / name, "game");
        break;
    case 'd':
        std::filesystem::create_directories(folder / name);
        break;
    case 'p':
        // A failed ASSERT or FAIL leaves only this function; the calling test goes on.
        ASSERT_EQ(::mkfifo((folder / name).c_str(), 0644), 0);
        break;
    case 'l': {
        // "QeL>../outside/game.bin" makes a link QeL with the text "../outside/game.bin", which is
        // followed from the link's own folder. The target need not exist, which is how the rows
        // make a dangling link.
        const std::size_t arrow = name.find('>');
        std::filesystem::create_symlink(name.substr(arrow + 1), folder / name.substr(0, arrow));
        break;
    }
    default:
        FAIL() << entry;
    }
}

const char* const NONE = "";

TEST(FindGameExecutable, TakesTheFirstCandidateThatIsARegularFileOnEitherBranch) {
    // The expected candidate, in the candidate's spelling; NONE for no value. A null entry leaves out a
    // branch for a folder that a Windows file system cannot hold.
    const struct {
        std::vector<std::string> entries;
        // Here the case of the letters counts: QEL.EXE is not found, while on Windows it is and
        // comes back as "Qel.exe". On both branches the candidates' order decides, not the order
        // of the entries: QeL.exe wins over QeL although it is made second. A link counts by what
        // it leads to, so one to a file is taken, and one to a folder or to nothing is passed
        // over, like a folder or a pipe.
        const char* on_other;
        const char* on_windows;
    } cases[] = {
        {{"f:Qel.exe", "f:qel"}, "Qel.exe", "Qel.exe"},
        {{"f:qel", "f:QeL"}, "qel", "qel"},
        {{"f:QeL", "f:QeL.exe"}, "QeL.exe", "Qel.exe"},
        {{"f:QeL"}, "QeL", "qel"},
        {{"d:Qel.exe", "f:qel.exe"}, "qel.exe", nullptr},
        {{"f:QEL.EXE"}, NONE, "Qel.exe"},
        {{"f:qel.EXE", "f:qel"}, "qel", "Qel.exe"},
        {{"f:QEL"}, NONE, "qel"},
        {{"d:Qel.exe", "d:qel"}, NONE, NONE},
        {{"l:QeL>../outside/game.bin"}, "QeL", "qel"},
        {{"l:Qel.exe>missing", "f:qel"}, "qel", "qel"},
        {{"l:Qel.exe>missing"}, NONE, NONE},
        {{"l:Qel.exe>.", "f:QeL"}, "QeL", "qel"},
        {{"p:Qel.exe", "f:QeL"}, "QeL", "qel"},
        {{"f:Qel", "f:qel.exe.bak", "f:Qel.exe.part"}, NONE, "qel"},
        {{}, NONE, NONE},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Lies beside the game folder, where the row with "../outside/game.bin" points.
        write_file(dir / "outside/game.bin", "game");
        const std::filesystem::path game_dir = dir / "hra";
        std::filesystem::create_directories(game_dir);
        std::string listing;
        for (const std::string& entry : c.entries) {
            make_entry(game_dir, entry);
            listing += entry + " ";
        }
        for (Branch branch : {Branch::other, Branch::windows}) {
            const char* expected = branch == Branch::other ? c.on_other : c.on_windows;
            if (!expected)
                continue;
            SCOPED_TRACE(listing + (branch == Branch::other ? "(other)" : "(windows)"));
            const std::optional<std::string> found = find_game_executable(branch, game_dir.string());
            if (*expected)
                EXPECT_EQ(found, join_path(branch, game_dir.string(), expected));
            else
                EXPECT_EQ(found, std::nullopt);
        }
    }
}

TEST(FindGameExecutable, JoinsTheFolderAsTyped) {
    TempDir dir;
    write_file(dir / "hra/Qel.exe", "game");
    const std::string folder = (dir / "hra").string();
    // The folder is not tidied up: "//" and "/./" stay as they are, and a separator is added only
    // when none ends the path. On the Windows branch a final "/" counts as one, so "hra/" gives
    // "hra/Qel.exe" and not "hra/\Qel.exe".
    const struct {
        std::string game_dir;
        std::string on_other;
        std::string on_windows;
    } cases[] = {
        {folder, folder + "/Qel.exe", folder + "\\Qel.exe"},
        {folder + "/", folder + "/Qel.exe", folder + "/Qel.exe"},
        {folder + "//", folder + "//Qel.exe", folder + "//Qel.exe"},
        {dir.path().string() + "/./hra", dir.path().string() + "/./hra/Qel.exe",
         dir.path().string() + "/./hra\\Qel.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.game_dir);
        EXPECT_EQ(find_game_executable(Branch::other, c.game_dir), c.on_other);
        EXPECT_EQ(find_game_executable(Branch::windows, c.game_dir), c.on_windows);
    }
}

TEST(FindGameExecutable, FindsNothingWhereThereIsNoFolder) {
    TempDir dir;
    write_file(dir / "file", "not a folder");
    // A missing folder, a file in its place and a missing parent are ordinary answers without a
    // value; an exception would fail the test.
    for (const std::filesystem::path& game_dir : {dir / "missing", dir / "file", dir / "missing/deeper"}) {
        SCOPED_TRACE(game_dir);
        EXPECT_EQ(find_game_executable(Branch::other, game_dir.string()), std::nullopt);
        EXPECT_EQ(find_game_executable(Branch::windows, game_dir.string()), std::nullopt);
        EXPECT_EQ(find_game_executable(game_dir.string()), std::nullopt);
    }
}

TEST(FindGameExecutable, TakesARelativeFolderFromTheWorkingFolder) {
    TempDir dir;
    write_file(dir / "hra/qel", "game");
    ScopedWorkingFolder working_folder(dir.path());
    // The result stays relative, so it names the file only as long as the working folder does not
    // change.
    EXPECT_EQ(find_game_executable("hra"), "hra/qel");
    EXPECT_EQ(find_game_executable(Branch::windows, "hra"), "hra\\qel");
    EXPECT_EQ(find_game_executable(Branch::other, "hra/"), "hra/qel");
}

TEST(AbsoluteGameFolder, PrefixesTheWorkingFolderToARelativeFolderOnly) {
    TempDir dir;
    // Resolved first, because the system reports the working folder without symbolic links and the
    // expected strings have to match that.
    const std::string cwd = std::filesystem::canonical(dir.path()).string();
    ScopedWorkingFolder working_folder(cwd);
    // A pure prefix, with no tidying and no look at the disk: "./hra" keeps its "./", "~" is an
    // ordinary name, and a slash at the end stays. An empty folder gives the working folder
    // itself, without a slash added.
    const struct {
        std::string game_dir;
        std::string absolute;
    } cases[] = {
        {"/home/u/hra", "/home/u/hra"},
        {"/home/u/hra/", "/home/u/hra/"},
        {"/", "/"},
        {"hra", cwd + "/hra"},
        {"hra/", cwd + "/hra/"},
        {"./hra", cwd + "/./hra"},
        {"~", cwd + "/~"},
        {"", cwd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.game_dir);
        EXPECT_EQ(absolute_game_folder(c.game_dir), c.absolute);
    }
}

} // namespace
