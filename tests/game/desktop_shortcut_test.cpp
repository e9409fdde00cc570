/*
 * Exercises the creation of a game's desktop shortcut: where it goes, what it says, which mode it
 * gets, and what is left on disk when it fails. The first two tests check path building and the
 * home folder lookup alone; the others share a fixture that points HOME and PATH into a temporary
 * folder, so no real desktop or installed wine takes part. Such a test lays out a game folder,
 * calls create_desktop_shortcut and reads back the entry. The last two go further and hand the
 * entry to desktop tools, one to validate it and one to start a recording script through it.
 */
#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "game/desktop_shortcut.h"
#include "game/game_executable.h"
#include "platform/home_folder.h"
#include "support/game_fixtures.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

const std::string FILE_NAME = "Quellmoor 2.4.1c.desktop";

// The branch is an argument, so Windows paths are checked as plain strings on whatever system runs
// the test. A separator is added only where the folder does not end in one: "/" gives "/Quellmoor
// 2.4.1c.desktop", not a doubled slash.
TEST(ShortcutPath, IsTheBranchesFileInTheDesktopFolder) {
    const struct {
        Branch branch;
        std::string desktop;
        std::string shortcut;
    } cases[] = {
        {Branch::other, "/home/u/Desktop", "/home/u/Desktop/Quellmoor 2.4.1c.desktop"},
        {Branch::other, "/home/u/Plocha/", "/home/u/Plocha/Quellmoor 2.4.1c.desktop"},
        {Branch::other, "/", "/Quellmoor 2.4.1c.desktop"},
        {Branch::windows, "C:\\Users\\u\\Desktop", "C:\\Users\\u\\Desktop\\Quellmoor 2.4.1c.bat"},
        {Branch::windows, "D:\\OneDrive\\Plocha\\", "D:\\OneDrive\\Plocha\\Quellmoor 2.4.1c.bat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop);
        EXPECT_EQ(shortcut_path(c.branch, c.desktop), c.shortcut);
    }
}

TEST(HomeFolder, IsHomeOrTheUserDatabasesEntry) {
    const passwd* user = ::getpwuid(::getuid());
    // A user id may have no database entry, and an entry may have no folder; both become nullopt,
    // which is then what home_folder must return.
    const std::optional<std::string> database_home =
        user && user->pw_dir && *user->pw_dir ? std::optional<std::string>(user->pw_dir) : std::nullopt;
    {
        ScopedEnvironment home("HOME", "/somewhere/else");
        EXPECT_EQ(home_folder(), "/somewhere/else");
    }
    {
        // An empty HOME counts as unset, so the database entry is expected here too and not an
        // empty path.
        ScopedEnvironment home("HOME", "");
        EXPECT_EQ(home_folder(), database_home);
    }
    {
        ScopedEnvironment home("HOME", std::nullopt);
        EXPECT_EQ(home_folder(), database_home);
    }
}

// Fails with exactly `text`.
auto fails_with(const std::string& text) {
    // The matcher calls what it is given and catches the exception itself, so callers pass a
    // lambda instead of calling the function directly.
    return ThrowsMessage<std::runtime_error>(StrEq(text));
}

// The order is whatever the file system gives, so sort before comparing more than one name. Hidden
// files are listed too, which lets callers notice a leftover temporary file.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// HOME and PATH in a temporary folder (no XDG_CONFIG_HOME, so the desktop's setting is read from the home
// folder), a strict file-creation mask, and a game folder with "Qel.exe".
class CreateDesktopShortcut : public ::testing::Test {
protected:
    // Desktop is deliberately not made here: several tests check whether the code under test
    // creates it or leaves it absent.
    void SetUp() override {
        std::filesystem::create_directories(home());
        std::filesystem::create_directories(dir / "bin");
        // The file has no execute bit, and the tests still expect a shortcut to it.
        write_file_with_mode(dir / "hra/Qel.exe", "MZ", 0644);
    }

    // PATH holds this bin folder alone, so wine counts as installed only after this call. It stays
    // installed for the rest of the test.
    void install_wine() { write_file_with_mode(dir / "bin/wine", "#!/bin/sh\n", 0755); }
    std::filesystem::path home() const { return dir / "home"; }
    std::filesystem::path desktop() const { return home() / "Desktop"; }
    std::filesystem::path shortcut() const { return desktop() / FILE_NAME; }
    std::string game_dir() const { return (dir / "hra").string(); }

    // The order of these members matters: the environment values below are built from dir, so it
    // must be constructed first. It is also destroyed last, after the variables and the mask.
    TempDir dir;
    ScopedEnvironment home_variable{"HOME", home().string()};
    ScopedEnvironment config_home{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnvironment path{"PATH", (dir / "bin").string()};
    ScopedUmask strict_mask{077};
};

TEST_F(CreateDesktopShortcut, WritesTheEntryThroughWineAndReturnsItsPath) {
    install_wine();
    // The folder is passed with a trailing slash, yet the entry must show neither "//" before
    // Qel.exe nor a slash at the end of Path.
    EXPECT_EQ(create_desktop_shortcut(game_dir() + "/"), shortcut().string());
    EXPECT_EQ(read_file(shortcut()), "[Desktop Entry]\n"
                                     "Type=Application\n"
                                     "Name=Quellmoor 2.4.1c\n"
                                     "Exec=" +
                                         (dir / "bin/wine").string() + " \"" + game_dir() +
                                         "/Qel.exe\"\n"
                                         "Path=" +
                                         game_dir() +
                                         "\n"
                                         "Terminal=false\n");
}

TEST_F(CreateDesktopShortcut, WritesADirectCommandWithoutWine) {
    EXPECT_EQ(create_desktop_shortcut(game_dir()), shortcut().string());
    // Index 3 is the Exec line, after the group header, Type and Name; index 4 is Path.
    EXPECT_EQ(lines_of(read_file(shortcut()))[3], "Exec=\"" + game_dir() + "/Qel.exe\"");
}

TEST_F(CreateDesktopShortcut, GivesTheFileMode0755WhateverTheMask) {
    // The mask 077 comes first because that round creates the Desktop folder; a folder made under
    // 0777 would by default get no permissions at all. A plain creation with 0755 would give 0700
    // under 077 and 0 under 0777, so the mode has to be set regardless of the mask.
    for (mode_t mask : {077, 022, 0, 0777}) {
        SCOPED_TRACE(mask);
        ScopedUmask umask(mask);
        create_desktop_shortcut(game_dir());
        struct stat status {};
        ASSERT_EQ(::stat(shortcut().c_str(), &status), 0);
        // The file type bits are masked out, while setuid, setgid and sticky stay in the
        // comparison and must be zero.
        EXPECT_EQ(status.st_mode & 07777, 0755u);
    }
}

TEST_F(CreateDesktopShortcut, ReplacesAnEarlierShortcutAndLeavesNothingElse) {
    write_file(desktop() / "other.desktop", "mine");
    create_desktop_shortcut(game_dir());
    install_wine(); // an earlier shortcut keeps its direct command until it is written again
    EXPECT_EQ(lines_of(read_file(shortcut()))[3], "Exec=\"" + game_dir() + "/Qel.exe\"");
    create_desktop_shortcut(game_dir());
    EXPECT_EQ(lines_of(read_file(shortcut()))[3],
              "Exec=" + (dir / "bin/wine").string() + " \"" + game_dir() + "/Qel.exe\"");
    std::vector<std::string> names = names_in(desktop());
    // ElementsAre compares in order, and upper case sorts before lower case, so the shortcut comes
    // first. A temporary file left by either write would show up as a third name.
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names, ElementsAre(FILE_NAME, "other.desktop"));
    EXPECT_EQ(read_file(desktop() / "other.desktop"), "mine");
}

TEST_F(CreateDesktopShortcut, CreatesAMissingDesktopWithItsParents) {
    // Neither "new" nor "new/home" exists, so three levels of folders have to be created.
    ScopedEnvironment deeper_home("HOME", (dir / "new/home").string());
    EXPECT_EQ(create_desktop_shortcut(game_dir()), (dir / "new/home/Desktop" / FILE_NAME).string());
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "new/home/Desktop" / FILE_NAME));
}

// What stands where user-dirs.dirs is read: a file with a row's text, a named pipe that nobody writes into,
// or a link to the endless /dev/zero.
enum class UserDirs { file, named_pipe, link_to_zero };

// `text` with a comment line added that makes it exactly `size` bytes long.
std::string padded_to(const std::string& text, std::size_t size) {
    // The 2 stands for "#" and the final newline: 10 bytes padded to 16 get "#", four "x" and a
    // newline. The text must end in a newline, and size must be at least its length plus 2, or the
    // unsigned subtraction wraps around.
    return text + "#" + std::string(size - text.size() - 2, 'x') + "\n";
}

// create_desktop_shortcut on another thread: a test that waits for the pipe at `user_dirs` fails, and gets
// its thread back by opening the pipe's other end and closing it, rather than hanging.
std::string shortcut_without_waiting(const std::string& game_dir, const std::filesystem::path& user_dirs) {
    // The lambda captures by reference, which holds because get() below waits for the thread
    // before this function returns.
    std::future<std::string> shortcut =
        std::async(std::launch::async, [&] { return create_desktop_shortcut(game_dir); });
    if (shortcut.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        ADD_FAILURE() << "waited for " << user_dirs;
        // O_NONBLOCK keeps this open from hanging as well: on a pipe without a reader it fails at
        // once. With a reader waiting it succeeds, and the close then gives that reader an end of
        // file.
        const int writer = ::open(user_dirs.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    // An exception thrown on the other thread is rethrown here, in the test's own thread.
    return shortcut.get();
}

TEST_F(CreateDesktopShortcut, GoesToTheDesktopThatUserDirsNames) {
    const std::string czech = "XDG_DOWNLOAD_DIR=\"$HOME/Stažené\"\nXDG_DESKTOP_DIR=\"$HOME/Plocha\"\n";
    // Exactly 16384 bytes are still read, 16385 are not. The padding follows the desktop line, so
    // a reader that merely cut the file off at the limit would still find Plocha and fail the last
    // row.
    constexpr std::size_t LIMIT = 16 * 1024;
    const struct {
        std::string name;
        std::optional<std::filesystem::path> config_home; // no value: unset, so ~/.config
        std::string user_dirs;                            // empty: no file
        std::filesystem::path desktop;
        UserDirs kind = UserDirs::file;
    } cases[] = {
        {"a Czech desktop", std::nullopt, czech, home() / "Plocha"},
        {"XDG_CONFIG_HOME elsewhere", dir / "konfigurace", czech, home() / "Plocha"},
        {"an absolute folder", std::nullopt, "XDG_DESKTOP_DIR=\"" + (dir / "jinde").string() + "/\"\n",
         dir / "jinde"},
        {"no desktop line", std::nullopt, "XDG_DOWNLOAD_DIR=\"$HOME/Stažené\"\n", desktop()},
        {"no file", std::nullopt, "", desktop()},
        {"a named pipe", dir / "konfigurace", "", desktop(), UserDirs::named_pipe},
        {"a link to /dev/zero", std::nullopt, "", desktop(), UserDirs::link_to_zero},
        {"a file of 16 KiB", std::nullopt, padded_to(czech, LIMIT), home() / "Plocha"},
        {"a longer file names no desktop", std::nullopt, padded_to(czech, LIMIT + 1), desktop()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path config = c.config_home.value_or(home() / ".config");
        const std::filesystem::path user_dirs = config / "user-dirs.dirs";
        // Clears what the row before left: a file, a pipe or a link. For the link only the link
        // itself goes, not /dev/zero.
        std::filesystem::remove_all(config);
        if (!c.user_dirs.empty())
            write_file(user_dirs, c.user_dirs);
        // The pipe and link rows have no text, so no file was written and the folder for them has
        // to be made here.
        if (c.kind != UserDirs::file)
            std::filesystem::create_directories(config);
        if (c.kind == UserDirs::named_pipe) {
            ASSERT_EQ(::mkfifo(user_dirs.c_str(), 0600), 0);
        }
        if (c.kind == UserDirs::link_to_zero)
            std::filesystem::create_symlink("/dev/zero", user_dirs);
        ScopedEnvironment variable("XDG_CONFIG_HOME",
                                   c.config_home ? std::optional<std::string>(c.config_home->string())
                                                 : std::nullopt);
        EXPECT_EQ(shortcut_without_waiting(game_dir(), user_dirs), (c.desktop / FILE_NAME).string());
        EXPECT_TRUE(std::filesystem::is_regular_file(c.desktop / FILE_NAME));
        // Desktop may exist only if the row expects the shortcut there; a row that leads to Plocha
        // must not create it as well.
        EXPECT_EQ(std::filesystem::exists(desktop()), c.desktop == desktop()) << "no folder nobody sees";
        // Without this, the Desktop made by the /dev/zero row would fail the check above in the 16
        // KiB row, which expects Plocha.
        std::filesystem::remove_all(c.desktop);
    }
}

TEST_F(CreateDesktopShortcut, CreatesNothingWithoutAnExecutable) {
    std::filesystem::create_directories(dir / "empty");
    for (const char* folder : {"empty", "missing"})
        EXPECT_THAT([&] { create_desktop_shortcut((dir / folder).string()); },
                    fails_with(GAME_NOT_FOUND_TEXT));
    // The executable is looked for before anything is created, so a failed call leaves no empty
    // Desktop behind.
    EXPECT_FALSE(std::filesystem::exists(desktop()));
}

TEST_F(CreateDesktopShortcut, FailsWithACzechSentenceWhenTheDesktopOrTheFileCannotBeMade) {
    write_file(desktop(), "a file named Desktop");
    EXPECT_THAT([&] { create_desktop_shortcut(game_dir()); },
                fails_with("Cesta " + desktop().string() + " vede přes soubor tam, kde má být složka."));
    EXPECT_EQ(read_file(desktop()), "a file named Desktop");

    std::filesystem::remove(desktop());
    // A folder now stands under the shortcut's own name, so Desktop is usable but the file cannot
    // be put in place.
    std::filesystem::create_directories(shortcut());
    EXPECT_THAT([&] { create_desktop_shortcut(game_dir()); },
                fails_with("Na místě souboru " + shortcut().string() +
                           " je složka. Přesuň ji nebo smaž a zkus to znovu."));
    EXPECT_THAT(names_in(desktop()), ElementsAre(FILE_NAME)) << "no temporary file stays behind";
}

TEST_F(CreateDesktopShortcut, RefusesAFolderWithAControlCharacter) {
    // The game does exist in this folder, so the failure comes from the newline and not from a
    // missing executable. Desktop entries are read line by line, and a raw newline would split the
    // Exec and Path values.
    write_file(dir / "a\nb/Qel.exe", "MZ");
    EXPECT_THAT([&] { create_desktop_shortcut((dir / "a\nb").string()); },
                fails_with("Cesta ke hře obsahuje řídicí znak (například zalomení řádku), který zástupce na "
                           "ploše neumí uložit."));
    EXPECT_FALSE(std::filesystem::exists(shortcut()));
}

TEST_F(CreateDesktopShortcut, WritesARelativeFolderAsAnAbsoluteOne) {
    ScopedWorkingFolder working_folder(dir.path());
    // The system reports the working folder with links resolved, which can differ from dir.path()
    // if the temporary folder is reached through a link.
    const std::string cwd = std::filesystem::current_path().string();
    create_desktop_shortcut("hra");
    const std::vector<std::string> lines = lines_of(read_file(shortcut()));
    EXPECT_EQ(lines[3], "Exec=\"" + cwd + "/hra/Qel.exe\"");
    EXPECT_EQ(lines[4], "Path=" + cwd + "/hra");
}

// Folders whose names need quoting or escaping in a desktop entry, besides an ordinary one.
const std::vector<std::string> FOLDER_NAMES = {
    "Quellmoor 2.4.1c",
    "Čeština (hry) & 'q' #1",
    "100% $HOME `id` \"q\" back\\slash",
    "%f %u %%",
};

// Looks in /usr/bin directly, since the fixture's PATH would hide the installed tools.
bool have_program(const std::string& name) {
    return ::access(("/usr/bin/" + name).c_str(), X_OK) == 0;
}

TEST_F(CreateDesktopShortcut, IsAcceptedByDesktopFileValidate) {
    if (!have_program("desktop-file-validate"))
        GTEST_SKIP() << "desktop-file-validate is missing (Debian package desktop-file-utils)";
    // The round without wine must come first, because install_wine is not undone between rounds.
    for (bool with_wine : {false, true}) {
        if (with_wine)
            install_wine();
        for (const std::string& name : FOLDER_NAMES) {
            SCOPED_TRACE(name + (with_wine ? " with wine" : ""));
            write_file(dir / name / "qel", "game");
            create_desktop_shortcut((dir / name).string());
            const ProcessResult result = run_process({"/usr/bin/desktop-file-validate", shortcut().string()});
            EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
            // The validator can print warnings and still exit with 0, so its output has to be
            // empty too.
            EXPECT_EQ(result.out + result.err, "");
        }
    }
}

TEST_F(CreateDesktopShortcut, StartsTheGameFromADesktopWithTheFoldersExactName) {
    // GLib reads desktop entries as the desktops built on it do, and starts them.
    if (!have_program("gio"))
        GTEST_SKIP() << "gio is missing (Debian package libglib2.0-bin)";
    const struct {
        const char* game;
        bool wine_installed;
        bool through_wine;
    } cases[] = {
        {"QeL", false, false},
        {"Qel.exe", true, true},
        {"QeL", true, false}, // a native game starts by itself, wine or not
    };
    // Numbers the record files so that one run never reads another's. Two of the four folder names
    // hold a "%", so the rows that start the game directly run twice each and the wine row four
    // times: 8 runs.
    int run = 0;
    for (const auto& c : cases) {
        for (const std::string& name : FOLDER_NAMES) {
            // GLib looks for the program of an entry before it turns "%%" into "%", so it refuses an entry
            // whose program path holds a "%", although the file is right; through wine the path is an
            // argument.
            if (!c.through_wine && name.find('%') != std::string::npos)
                continue;
            SCOPED_TRACE(name + " / " + c.game + (c.wine_installed ? " with wine" : ""));
            const std::filesystem::path records = dir / ("records of run " + std::to_string(++run));
            // Both folders are rebuilt for each run: wine from an earlier row must not be found in
            // a row without it, and Qel.exe from the second row must not lie beside QeL in the
            // third.
            std::filesystem::remove_all(dir / "bin");
            std::filesystem::remove_all(dir / name);
            if (c.wine_installed)
                write_recording_script(dir / "bin/wine", records);
            // The game is a recording script even when wine should start it. Were it started
            // directly, the record would name the game as the program and the wine check below
            // would fail.
            write_recording_script(dir / name / c.game, records);
            create_desktop_shortcut((dir / name).string());

            // Set only after the shortcut is written, so that creation searches the test's bin
            // folder alone. The launch still finds wine there because the entry holds its full
            // path.
            ScopedEnvironment system_path("PATH", "/usr/bin:/bin");
            const ProcessResult result = run_process({"/usr/bin/gio", "launch", shortcut().string()});
            ASSERT_EQ(result.exit_status, 0) << result.err;
            // gio can return before the started program has written its record, so the record is
            // waited for.
            const std::vector<Record> runs = wait_for_records(records);
            ASSERT_EQ(runs.size(), 1u);
            const std::string exe_path = (dir / name / c.game).string();
            if (c.through_wine) {
                EXPECT_EQ(runs[0].program, (dir / "bin/wine").string());
                // Exactly one argument, equal to the path byte for byte, shows that spaces,
                // quotes, "$", backslashes and "%" survived both the writing and GLib's parsing.
                EXPECT_THAT(runs[0].arguments, ElementsAre(exe_path));
            } else {
                EXPECT_EQ(runs[0].program, exe_path);
                EXPECT_THAT(runs[0].arguments, IsEmpty());
            }
            EXPECT_EQ(runs[0].working_folder, std::filesystem::canonical(dir / name).string());
        }
    }
}

} // namespace
