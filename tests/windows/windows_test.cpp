// The Windows calls on a real Windows API (wine runs this): process start, the game launch, the batch
// file shortcut run by cmd, the home folder, and file access with Czech names.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <windows.h>

#include "game/desktop_folder.h"
#include "game/desktop_shortcut.h"
#include "game/game_executable.h"
#include "game/launch.h"
#include "game/process.h"
#include "manifest/sha1.h"
#include "platform/file.h"
#include "platform/folder_lock.h"
#include "platform/game_folder.h"
#include "platform/home_folder.h"
#include "platform/replace_file.h"
#include "platform/utf8_path.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The accented letters lie outside ASCII and take two bytes each in UTF-8, so a path or argument
// that goes through the wrong code page on its way comes back changed.
const std::string CZECH = "Příliš žluťoučký kůň úpěl ďábelské ódy";

fs::path utf8(const std::string& text) {
    return path_from_utf8(text);
}

// The folder of this test program, where the stand-in game argv_record.exe lies beside it.
fs::path own_folder() {
    // Windows paths reach at most 32767 characters, so with the null this buffer holds the longest
    // one. The call returns the length without the null, and the resize cuts the string to just
    // the path.
    std::wstring name(32768, L'\0');
    name.resize(::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size())));
    return fs::path(name).parent_path();
}

// Sets an environment variable of this process (and of the programs it starts) until the end.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* variable, const fs::path& value) : name(variable) {
        // The old value is copied before the variable is set, as the pointer from _wgetenv may not
        // outlive a change. When the variable was not set, old_value stays empty.
        if (const wchar_t* old = ::_wgetenv(name))
            old_value = old;
        ::_wputenv_s(name, value.c_str());
    }
    // Setting an empty value removes the variable on Windows, so one that did not exist before is
    // gone again afterwards.
    ~ScopedVariable() { ::_wputenv_s(name, old_value ? old_value->c_str() : L""); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Only the pointer is kept, so the text must outlive this object; the callers pass string
    // literals.
    const wchar_t* name;
    std::optional<std::wstring> old_value;
};

// Moves the user's Desktop to `folder` until the end, as a synced cloud folder moves it: the "User Shell
// Folders" setting that the known Desktop folder is read from.
class ScopedDesktop {
public:
    explicit ScopedDesktop(const fs::path& folder) {
        std::wstring value(MAX_PATH * 4, L'\0');
        // The registry calls count bytes, not characters: 1040 characters of two bytes are 2080
        // here.
        DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        // RRF_NOEXPAND reads the raw text, so a value such as %USERPROFILE%\Desktop is put back
        // with its variable and not with the folder it stood for at the time.
        if (::RegGetValueW(HKEY_CURRENT_USER, KEY, L"Desktop",
                           RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, value.data(),
                           &size) == ERROR_SUCCESS) {
            // The size that comes back is in bytes and includes the null: a value of 4 characters
            // gives 10, and 10 / 2 - 1 = 4.
            value.resize(size / sizeof(wchar_t) - 1);
            old_value = value;
        }
        set(folder.wstring());
    }
    // A value that was there is written back, and one that was not is deleted, so the setting does
    // not stay behind pointing into a test's temporary folder.
    ~ScopedDesktop() {
        if (old_value)
            set(*old_value);
        else
            ::RegDeleteKeyValueW(HKEY_CURRENT_USER, KEY, L"Desktop");
    }
    ScopedDesktop(const ScopedDesktop&) = delete;
    ScopedDesktop& operator=(const ScopedDesktop&) = delete;

private:
    static constexpr const wchar_t* KEY =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

    static void set(const std::wstring& value) {
        // The length is in bytes and must count the null, hence the one added before multiplying.
        const LSTATUS status =
            ::RegSetKeyValueW(HKEY_CURRENT_USER, KEY, L"Desktop", REG_EXPAND_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        if (status != ERROR_SUCCESS)
            throw std::runtime_error("cannot set the Desktop folder: " + std::to_string(status));
    }

    std::optional<std::wstring> old_value;
};

// What the stand-in game recorded about its start, once it has.
nlohmann::json wait_for_record(const fs::path& record) {
    // The program is started detached, so its record file is the only sign that it ran. The steady
    // clock keeps the 30 seconds right even if the system time changes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(record)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the program left no record: " + path_to_utf8(record));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The record is parsed as soon as its name exists, so the program must put the file in place
    // with its full content; it writes it with replace_file.
    return nlohmann::json::parse(read_file(record));
}

// Each test gets a fresh folder, and QEL_RECORD points to a record in it that does not exist yet.
// A program the test starts inherits the variable and writes there, and wait_for_record picks the
// result up. Tests that start a second program must remove the first record.
class WindowsTest : public ::testing::Test {
protected:
    // A copy of the stand-in game under `name` in `folder`.
    fs::path install_game(const fs::path& folder, const std::string& name = "Qel.exe") {
        fs::create_directories(folder);
        // Without a copy option this throws if the file is already there, so a test installs a
        // given name only once per folder.
        fs::copy_file(own_folder() / "argv_record.exe", folder / utf8(name));
        return folder / utf8(name);
    }

    TempDir dir;
    fs::path record = dir / "record.json";
    // Members are built in the order they are declared: this one needs record, which needs dir. On
    // the way out the variable is restored before the folder goes.
    ScopedVariable record_variable{L"QEL_RECORD", record};
};

TEST_F(WindowsTest, AwkwardArgumentsArriveUnchanged) {
    // Windows passes one command line, which the program splits again. An empty argument vanishes
    // unless it is quoted, a space splits one that is not, and a backslash before a quote must be
    // doubled. The percent, exclamation and ampersand cases would change if a command shell stood
    // in between.
    const std::vector<std::string> arguments = {
        "",
        " ",
        "a b",
        "say \"hi\"",
        "\"",
        "trailing\\",
        "two\\\\",
        "C:\\Hry\\Q\\",
        "\\\\server\\share\\",
        "%PATH%",
        "!x!",
        "&|<>^",
        "a\tb",
        CZECH,
        "🎮",
        "end\\\"quote",
    };
    const fs::path program = install_game(dir / "bin", "argv_record.exe");
    start_detached_process(path_to_utf8(program), arguments, path_to_utf8(dir.path()));
    const nlohmann::json run = wait_for_record(record);
    EXPECT_THAT(run["arguments"].get<std::vector<std::string>>(), ElementsAreArray(arguments));
}

TEST_F(WindowsTest, TheProcessStartsInItsFolderWithCzechLetters) {
    const fs::path program = install_game(dir / "bin", "argv_record.exe");
    const fs::path folder = dir / utf8(CZECH);
    fs::create_directories(folder);
    start_detached_process(path_to_utf8(program), {}, path_to_utf8(folder));
    EXPECT_EQ(wait_for_record(record)["working_folder"], path_to_utf8(folder));
}

TEST_F(WindowsTest, AProgramThatIsNotThereIsAFailureOfTheStart) {
    const std::string missing = path_to_utf8(dir / "missing.exe");
    EXPECT_THAT([&] { start_detached_process(missing, {}, path_to_utf8(dir.path())); },
                ::testing::ThrowsMessage<std::runtime_error>(HasSubstr(missing)));
    // Here the program exists and only the working folder is missing, which must also fail at the
    // start and not leave the program running somewhere else.
    const fs::path program = install_game(dir / "bin", "argv_record.exe");
    EXPECT_THROW(start_detached_process(path_to_utf8(program), {}, path_to_utf8(dir / "no folder")),
                 std::runtime_error);
}

TEST_F(WindowsTest, LaunchGameStartsTheGameInAFolderWithCzechLetters) {
    const fs::path folder = dir / "Hry" / utf8(CZECH);
    install_game(folder);
    // The folder is given with a trailing backslash, yet the working folder recorded below has
    // none.
    launch_game(path_to_utf8(folder) + "\\");
    const nlohmann::json run = wait_for_record(record);
    EXPECT_EQ(run["working_folder"], path_to_utf8(folder));
    EXPECT_THAT(run["arguments"], IsEmpty());
}

TEST_F(WindowsTest, TheExecutableIsFoundWhateverItsLetterCase) {
    const fs::path folder = dir / "hra";
    fs::create_directories(folder);
    write_file(folder / "QEL.EXE", "game");
    // The result spells the name Qel.exe although the disk has QEL.EXE; both open the same file,
    // as Windows ignores case in names.
    EXPECT_EQ(find_game_executable(path_to_utf8(folder)), path_to_utf8(folder) + "\\Qel.exe");
}

TEST_F(WindowsTest, TheHomeFolderIsTheUserProfile) {
    const fs::path profile = dir / "Uživatelé" / utf8("Jiří");
    ScopedVariable variable(L"USERPROFILE", profile);
    EXPECT_EQ(home_folder(), path_to_utf8(profile));
}

TEST_F(WindowsTest, TheBatchShortcutStartsTheGameFromItsFolder) {
    // cmd reads a batch file in the console's code page; the shortcut is written in it. wine's cmd does
    // not follow "chcp 65001", so a folder that code page cannot hold cannot be checked here.
    for (const std::string& name : {std::string("Quellmoor 2.4.1c"), CZECH, std::string("100% & (hry)")}) {
        // The last of the names holds characters special to cmd: in a batch file a lone percent
        // sign starts a variable, and an ampersand outside quotes ends the command.
        SCOPED_TRACE(name);
        const fs::path folder = dir / "Hry" / utf8(name);
        install_game(folder);
        const fs::path desktop = dir / "profil" / "Desktop";
        ScopedDesktop moved(desktop);
        const std::string shortcut = create_desktop_shortcut(path_to_utf8(folder));
        // The shortcut's name does not depend on the game folder, so each round writes over the
        // one before.
        EXPECT_EQ(shortcut, path_to_utf8(desktop / "Quellmoor 2.4.1c.bat"));
        const bool checkable = read_file(utf8(shortcut)).find("chcp 65001") == std::string::npos;
        if (!checkable) {
            std::printf("skipped %s: this system's OEM code page %u cannot hold the name\n", name.c_str(),
                        ::GetOEMCP());
            continue;
        }
        wchar_t system[MAX_PATH];
        ::GetSystemDirectoryW(system, MAX_PATH);
        // Otherwise wait_for_record would return the previous round's record at once. In the first
        // round there is nothing to remove, which is no error.
        fs::remove(record);
        // cmd starts in the temporary folder and not in the game's, so the working folder checked
        // next can only come from the shortcut itself.
        start_detached_process(path_to_utf8(fs::path(system) / "cmd.exe"), {"/c", shortcut},
                               path_to_utf8(dir.path()));
        EXPECT_EQ(wait_for_record(record)["working_folder"], path_to_utf8(folder));
    }
}

TEST_F(WindowsTest, TheShortcutGoesToTheDesktopWhereverItWasMoved) {
    install_game(dir / "hra");
    const fs::path profile = dir / "profil";
    // The profile points into the test's folder too, so a shortcut put in the profile's Desktop by
    // mistake would show up in the last check.
    ScopedVariable variable(L"USERPROFILE", profile);
    const fs::path moved = dir / "OneDrive" / utf8("Plocha Jiřího");
    {
        ScopedDesktop desktop(moved);
        EXPECT_EQ(desktop_folder(), path_to_utf8(moved));
        EXPECT_EQ(create_desktop_shortcut(path_to_utf8(dir / "hra")),
                  path_to_utf8(moved / "Quellmoor 2.4.1c.bat"));
        EXPECT_TRUE(fs::is_regular_file(moved / "Quellmoor 2.4.1c.bat"));
    }
    EXPECT_FALSE(fs::exists(profile / "Desktop")) << "no folder that nobody sees";
}

TEST_F(WindowsTest, ReplaceFileAndRenameOverReplaceAnExistingFile) {
    const fs::path target = dir / utf8("ř.txt");
    write_file(target, "old");
    // The CR LF must come back byte for byte, with no translation of line ends on the way.
    replace_file(target, "new\r\n", 0644);
    EXPECT_EQ(read_file(target), "new\r\n");
    write_file(dir / utf8("ř.txt.part"), "newer");
    rename_over(dir / utf8("ř.txt.part"), target);
    EXPECT_EQ(read_file(target), "newer");
    EXPECT_FALSE(fs::exists(dir / utf8("ř.txt.part")));
}

TEST_F(WindowsTest, Sha1ReadsAFileWithCzechLettersInItsPath) {
    const fs::path folder = dir / utf8(CZECH);
    write_file(folder / utf8("ódy.dat"), "abc");
    // This is the well-known SHA-1 of the three bytes "abc".
    EXPECT_EQ(sha1_file(folder / utf8("ódy.dat")), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST_F(WindowsTest, TheFolderLockHoldsTheFolderWhateverNameLeadsToIt) {
    const fs::path folder = dir / utf8("Hra s dlouhým jménem Č");
    fs::create_directories(folder);
    const FolderLock held(folder);
    // A drive letter of its own for the folder, as "subst Q: ..." makes it.
    ASSERT_TRUE(::DefineDosDeviceW(0, L"Q:", folder.c_str()));
    // The path shares no text with the held folder's, so comparing names would not be enough to
    // find that they are the same folder.
    EXPECT_THROW(FolderLock(L"Q:\\"), std::runtime_error);
    ::DefineDosDeviceW(DDD_REMOVE_DEFINITION, L"Q:", folder.c_str());
    // The short name of the folder.
    std::wstring short_name(MAX_PATH, L'\0');
    // The call returns 0 on failure, which leaves an empty string for the next check to catch.
    short_name.resize(::GetShortPathNameW(folder.c_str(), short_name.data(), MAX_PATH));
    ASSERT_FALSE(short_name.empty());
    EXPECT_THROW(FolderLock{fs::path(short_name)}, std::runtime_error);
    // And the folder cannot be renamed away from under the run (wine lets a folder be renamed whatever its
    // open handles allow).
    if (!::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
        EXPECT_FALSE(::MoveFileW(folder.c_str(), (dir / "renamed").c_str()));
    }
}

TEST_F(WindowsTest, AGameFileDeeperThan260CharactersIsWrittenReadAndReplaced) {
    fs::create_directories(dir / "game");
    const GameFolder folder(dir / "game");
    fs::path deep;
    for (int level = 0; level < 6; ++level)
        deep /= utf8("složka číslo " + std::to_string(level) + " s dlouhým jménem, aby cesta byla delší");
    const fs::path file = deep / utf8("soubor hry.dat");
    // The size is in UTF-8 bytes, but the limit is passed in characters too: six folder names of
    // 53 and five separators make 323, while each name alone stays below 255.
    ASSERT_GT(path_to_utf8(dir / "game" / file).size(), 300u);
    folder.create_folders(deep);
    // concat adds to the file name itself, where the slash operator would add another folder
    // level. It changes the path in place, hence the copy.
    File part = folder.create_new(fs::path(file).concat(".part"));
    part.write_all(std::string("abc"));
    // Closed before the rename, since Windows can refuse to rename a file that is still open.
    part.close();
    folder.rename_over(fs::path(file).concat(".part"), file);
    EXPECT_EQ(folder.status(file).kind, PlaceStatus::Kind::file);
    EXPECT_EQ(folder.status(file).size, 3u);
    File read = folder.open_for_reading(file);
    EXPECT_EQ(sha1_of(read), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Nothing closes read before this, so the removal has to work while the test still has the
    // file open.
    EXPECT_TRUE(folder.remove_file(file));

    // A file a release dropped, removed through every folder on its way held open.
    const fs::path dropped = deep / utf8("zahozený soubor.dat");
    write_file(dir / "game" / dropped, "abc");
    // The callback gets the opened file and decides by its content; with the hash of "abc" it
    // agrees, so the file must go.
    EXPECT_EQ(folder.remove_file_if(
                  dropped, fs::path(dropped).concat(".part"),
                  [](File& held) { return sha1_of(held) == "a9993e364706816aba3e25717850c26c9cd0d89d"; }),
              Removal::removed);
    EXPECT_FALSE(fs::exists(dir / "game" / dropped));
}

TEST_F(WindowsTest, TheFolderLockIgnoresHowTheFolderIsSpelt) {
    const fs::path folder = dir / utf8("Hra Č");
    fs::create_directories(folder);
    const FolderLock held(folder);
    // The spellings differ from the held one by a trailing backslash, by capitals, and by a dot in
    // the path together with a small first letter.
    for (const std::string& spelling : {path_to_utf8(folder) + "\\", path_to_utf8(dir / utf8("HRA Č")),
                                        path_to_utf8(dir / "." / utf8("hra Č"))}) {
        SCOPED_TRACE(spelling);
        EXPECT_THROW(FolderLock{utf8(spelling)}, std::runtime_error);
    }
}

} // namespace
