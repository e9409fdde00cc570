// The path rules of both branches, which the executable's path, its folder and the shortcut are made of.

#include <string>

#include <gtest/gtest.h>

#include "platform/branch.h"

namespace {

// Put into the trace because some paths, such as C:\Hry\Q, stand in the rows of both branches and
// would not identify the failing one alone.
const char* branch_name(Branch branch) {
    return branch == Branch::windows ? "windows" : "other";
}

// The branch is an argument, so the rules of both are tested on whichever system runs this. On
// windows either slash ends a folder, and so does the colon of a bare drive: "C:Qel.exe" is
// relative to the current folder of that drive, while "C:\Qel.exe" lies in its root. Separators
// already there stay as written, and only the added one is a backslash. An empty folder gets none,
// or the name would move to the root.
TEST(JoinPath, PutsOneSeparatorOfTheBranchUnlessTheFolderEndsInOne) {
    const struct {
        Branch branch;
        std::string folder;
        std::string joined;
    } cases[] = {
        {Branch::other, "/home/u/hra", "/home/u/hra/Qel.exe"},
        {Branch::other, "/home/u/hra/", "/home/u/hra/Qel.exe"},
        {Branch::other, "/", "/Qel.exe"},
        {Branch::other, "hra", "hra/Qel.exe"},
        {Branch::other, "", "Qel.exe"},
        {Branch::other, "C:\\Hry\\Q", "C:\\Hry\\Q/Qel.exe"}, // a backslash is an ordinary character here
        {Branch::other, "C:", "C:/Qel.exe"},
        {Branch::windows, "C:\\Hry\\Q", "C:\\Hry\\Q\\Qel.exe"},
        {Branch::windows, "C:\\Hry\\Q\\", "C:\\Hry\\Q\\Qel.exe"},
        {Branch::windows, "C:/Hry/Q/", "C:/Hry/Q/Qel.exe"},
        {Branch::windows, "C:/Hry/Q", "C:/Hry/Q\\Qel.exe"},
        {Branch::windows, "C:", "C:Qel.exe"},
        {Branch::windows, "C:\\", "C:\\Qel.exe"},
        {Branch::windows, "\\\\srv\\share", "\\\\srv\\share\\Qel.exe"},
        {Branch::windows, "", "Qel.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(branch_name(c.branch)) + ": " + c.folder);
        EXPECT_EQ(join_path(c.branch, c.folder, "Qel.exe"), c.joined);
    }
}

// All separators before the name are cut, so "/home/u/hra//Qel.exe" gives "/home/u/hra". They stay
// where cutting would lose a root: "/", "//", "C:\" and the root of a network share. "C:Qel.exe"
// gives "C:" without a separator, since adding one would point to another folder. A bare name
// gives an empty folder, from which join_path makes the bare name again.
TEST(FolderOf, IsThePathBeforeItsLastSeparatorWithoutTrailingOnesUnlessARootWouldGo) {
    const struct {
        Branch branch;
        std::string path;
        std::string folder;
    } cases[] = {
        {Branch::other, "/home/u/hra/Qel.exe", "/home/u/hra"},
        {Branch::other, "/home/u/hra//Qel.exe", "/home/u/hra"},
        {Branch::other, "/Qel.exe", "/"},
        {Branch::other, "//Qel.exe", "//"},
        {Branch::other, "hra/qel", "hra"},
        {Branch::other, "Qel.exe", ""},
        {Branch::other, "C:\\Hry\\Qel.exe", ""},
        {Branch::windows, "C:\\Hry\\Q\\Qel.exe", "C:\\Hry\\Q"},
        {Branch::windows, "C:/Hry/Q/Qel.exe", "C:/Hry/Q"},
        {Branch::windows, "C:/Hry/Q\\Qel.exe", "C:/Hry/Q"},
        {Branch::windows, "C:\\Qel.exe", "C:\\"},
        {Branch::windows, "C:Qel.exe", "C:"},
        {Branch::windows, "\\\\srv\\share\\Qel.exe", "\\\\srv\\share\\"},
        {Branch::windows, "\\Qel.exe", "\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(branch_name(c.branch)) + ": " + c.path);
        EXPECT_EQ(folder_of(c.branch, c.path), c.folder);
    }
}

// The counterpart of folder_of, with the same separators for each branch. In the other branch
// "C:\Hry\Qel.exe" holds no separator at all, so the whole text is the name.
TEST(FileNameOf, IsThePartAfterTheLastSeparatorAndTheDrive) {
    const struct {
        Branch branch;
        std::string path;
        std::string name;
    } cases[] = {
        {Branch::other, "/home/u/hra/Qel.exe", "Qel.exe"},
        {Branch::other, "/QeL", "QeL"},
        {Branch::other, "qel", "qel"},
        {Branch::other, "C:\\Hry\\Qel.exe", "C:\\Hry\\Qel.exe"},
        {Branch::windows, "C:\\Hry\\Q\\Qel.exe", "Qel.exe"},
        {Branch::windows, "C:/Hry/Q/qel", "qel"},
        {Branch::windows, "C:Qel.exe", "Qel.exe"},
        {Branch::windows, "\\\\srv\\share\\QeL.exe", "QeL.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(branch_name(c.branch)) + ": " + c.path);
        EXPECT_EQ(file_name_of(c.branch, c.path), c.name);
    }
}

// Apart from ASCII letter case on windows, the names must agree byte for byte: a missing letter, a
// space at the end or an underscore in place of the dot makes a different name in both branches.
TEST(SameFileName, IgnoresLetterCaseOnWindowsOnly) {
    const struct {
        std::string a;
        std::string b;
        bool on_windows;
        bool on_other;
    } cases[] = {
        {"Qel.exe", "Qel.exe", true, true},
        {"Qel.exe", "QEL.EXE", true, false},
        {"qel", "QeL", true, false},
        {"Qel.exe", "Qel.ex", false, false},
        {"Qel.exe", "Qel.exe ", false, false},
        {"Qel.exe", "Qel_exe", false, false},
        {"č", "Č", false, false}, // beyond ASCII only equal bytes are equal here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(same_file_name(Branch::windows, c.a, c.b), c.on_windows);
        EXPECT_EQ(same_file_name(Branch::other, c.a, c.b), c.on_other);
    }
}

} // namespace

namespace {

TEST(WindowsLongPath, PutsTheLongFormBeforeDriveAndNetworkPaths) {
    const struct {
        const char* full;
        const char* long_form;
    } cases[] = {
        {"C:\\Hry\\Quellmoor", "\\\\?\\C:\\Hry\\Quellmoor"},
        {"C:/Hry/Quellmoor/", "\\\\?\\C:\\Hry\\Quellmoor"},
        {"C:\\", "\\\\?\\C:\\"},
        {"\\\\server\\share\\hry", "\\\\?\\UNC\\server\\share\\hry"},
        {"\\\\?\\C:\\already", "\\\\?\\C:\\already"},
        {"\\\\?\\UNC\\s\\x", "\\\\?\\UNC\\s\\x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.full);
        EXPECT_EQ(windows_long_path(c.full), c.long_form);
    }
}

} // namespace
