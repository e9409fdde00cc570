// How the game is started on each branch: which program, with which arguments, in which folder.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/launch.h"

namespace {

TEST(LaunchCommand, RunsTheExecutableInItsFolderThroughWineOnlyOffWindows) {
    const std::optional<std::string> no_wine;
    // The working folder is the path up to its last separator, without it: a doubled slash goes as
    // a whole, and "C:/Hry/Q/qel" is cut at "/" on Windows too. Only a root keeps its separator,
    // so "C:\Qel.exe" runs in "C:\" and "/Qel.exe" in "/".
    const struct {
        Branch branch;
        std::string exe_path;
        // Matters only off Windows and for a name ending in .exe, in either case of letters; a
        // Windows row with a wine given still expects the game as the program.
        std::optional<std::string> wine;
        std::string program;
        std::vector<std::string> arguments;
        std::string working_folder;
    } cases[] = {
        {Branch::windows, "C:\\Hry\\Q\\Qel.exe", no_wine, "C:\\Hry\\Q\\Qel.exe", {}, "C:\\Hry\\Q"},
        {Branch::windows, "C:\\Hry\\Q\\Qel.exe", "/usr/bin/wine", "C:\\Hry\\Q\\Qel.exe", {}, "C:\\Hry\\Q"},
        {Branch::windows, "C:/Hry/Q/qel", no_wine, "C:/Hry/Q/qel", {}, "C:/Hry/Q"},
        {Branch::windows, "C:\\Qel.exe", no_wine, "C:\\Qel.exe", {}, "C:\\"},
        {Branch::other,
         "/home/u/hra/Qel.exe",
         "/usr/bin/wine",
         "/usr/bin/wine",
         {"/home/u/hra/Qel.exe"},
         "/home/u/hra"},
        {Branch::other,
         "/home/u/hra/QEL.EXE",
         "/usr/bin/wine",
         "/usr/bin/wine",
         {"/home/u/hra/QEL.EXE"},
         "/home/u/hra"},
        // A native program, which wine cannot run, starts by itself with or without wine.
        {Branch::other, "/home/u/hra/qel", "/usr/bin/wine", "/home/u/hra/qel", {}, "/home/u/hra"},
        {Branch::other, "/home/u/hra/QeL", "/usr/bin/wine", "/home/u/hra/QeL", {}, "/home/u/hra"},
        {Branch::other, "/home/u/hra/Qel.exe", no_wine, "/home/u/hra/Qel.exe", {}, "/home/u/hra"},
        {Branch::other, "/home/u/hra//QeL", no_wine, "/home/u/hra//QeL", {}, "/home/u/hra"},
        {Branch::other,
         "/Qel.exe",
         "/opt/wine stable/bin/wine",
         "/opt/wine stable/bin/wine",
         {"/Qel.exe"},
         "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe_path + (c.wine ? " with " + *c.wine : " without wine"));
        // Through wine the game's path becomes the only argument. Program and arguments stay
        // separate strings, so the space in "/opt/wine stable/bin/wine" needs no quoting.
        const LaunchCommand command = launch_command(c.branch, c.exe_path, c.wine);
        EXPECT_EQ(command.program, c.program);
        EXPECT_EQ(command.arguments, c.arguments);
        EXPECT_EQ(command.working_folder, c.working_folder);
    }
}

} // namespace
