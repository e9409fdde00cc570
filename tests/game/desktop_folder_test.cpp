// Where the desktop is: the XDG user-dirs.dirs file read as its own tools read it, and the fallback.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "game/desktop_folder.h"

namespace {

// The tests pass the text of user-dirs.dirs, the value of XDG_CONFIG_HOME and the home folder as
// plain strings, so they depend on neither the disk nor the environment of the machine.
// user_dirs_path says where the file is, xdg_desktop_dir takes the desktop from its text or gives
// nullopt when no line is usable, and home_desktop_folder builds the folder from the home folder
// alone. The cases that need a trailing slash, the root or a Windows path bring their own home
// folder instead of this one.
const std::string HOME = "/home/hrac";

TEST(XdgDesktopDir, ReadsTheDesktopLineOfUserDirsDirs) {
    // A line counts only when its value is quoted, starts with $HOME or a slash, and is followed
    // by nothing but blanks or a comment set off by a blank. The last line that counts wins, and
    // an unusable one after it does not undo it.
    const struct {
        std::string name;
        // The text passes through C++ escapes first and the parser's second. A backslash goes
        // before a quote, a dollar sign or another backslash and stays before other characters:
        // the file's \$c gives $c, \\d gives \d, and \e stays \e. An escaped quote does not end
        // the value.
        std::string file;
        // nullopt stands for no usable line, which is a different result from an empty path.
        std::optional<std::string> desktop;
    } cases[] = {
        {"as xdg-user-dirs-update writes it in Czech",
         "# This file is written by xdg-user-dirs-update\n"
         "# If you want to change or add directories, just edit the line you're\n"
         "XDG_DESKTOP_DIR=\"$HOME/Plocha\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/Stažené\"\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/Dokumenty\"\n",
         "/home/hrac/Plocha"},
        {"an absolute folder", "XDG_DESKTOP_DIR=\"/data/plocha\"\n", "/data/plocha"},
        {"the home folder itself, as xdg-user-dirs writes a disabled one", "XDG_DESKTOP_DIR=\"$HOME/\"\n",
         "/home/hrac"},
        {"$HOME alone", "XDG_DESKTOP_DIR=\"$HOME\"", "/home/hrac"},
        {"trailing slashes dropped", "XDG_DESKTOP_DIR=\"$HOME/Plocha//\"\n", "/home/hrac/Plocha"},
        {"blanks around the equals sign and before the name", "  \tXDG_DESKTOP_DIR =\t\"$HOME/Plocha\"\n",
         "/home/hrac/Plocha"},
        {"a name with blanks and Czech letters", "XDG_DESKTOP_DIR=\"$HOME/Pracovní plocha\"\n",
         "/home/hrac/Pracovní plocha"},
        {"shell escapes in the value", "XDG_DESKTOP_DIR=\"$HOME/a \\\"b\\\" \\$c \\\\d \\e\"\n",
         "/home/hrac/a \"b\" $c \\d \\e"},
        {"a comment with quotes after the value", "XDG_DESKTOP_DIR=\"$HOME/Plocha\" # old \"Desktop\"\n",
         "/home/hrac/Plocha"},
        {"blanks after the value", "XDG_DESKTOP_DIR=\"$HOME/Plocha\" \t\n", "/home/hrac/Plocha"},
        {"escaped quotes inside the value", "XDG_DESKTOP_DIR=\"$HOME/Plocha \\\"stará\\\"\" # \"x\"\n",
         "/home/hrac/Plocha \"stará\""},
        {"an escaped backslash before the closing quote", "XDG_DESKTOP_DIR=\"/data/a\\\\\" # b\"\n",
         "/data/a\\"},
        {"the last line counts", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DESKTOP_DIR=\"$HOME/Plocha\"\n",
         "/home/hrac/Plocha"},
        {"a line without quotes is passed over",
         "XDG_DESKTOP_DIR=\"$HOME/Plocha\"\nXDG_DESKTOP_DIR=$HOME/x\n", "/home/hrac/Plocha"},
        {"CR LF line ends", "XDG_DESKTOP_DIR=\"$HOME/Plocha\"\r\n", "/home/hrac/Plocha"},
        {"an empty file", "", std::nullopt},
        {"no desktop line", "XDG_DOWNLOAD_DIR=\"$HOME/Stažené\"\n", std::nullopt},
        {"commented out", "# XDG_DESKTOP_DIR=\"$HOME/Plocha\"\n", std::nullopt},
        {"another variable that starts the same", "XDG_DESKTOP_DIRS=\"$HOME/Plocha\"\n", std::nullopt},
        {"a relative folder is not in the format", "XDG_DESKTOP_DIR=\"Plocha\"\n", std::nullopt},
        {"another variable than HOME", "XDG_DESKTOP_DIR=\"$HOMEDIR/Plocha\"\n", std::nullopt},
        {"an empty value", "XDG_DESKTOP_DIR=\"\"\n", std::nullopt},
        {"no closing quote", "XDG_DESKTOP_DIR=\"$HOME/Plocha\n", std::nullopt},
        {"a word after the value", "XDG_DESKTOP_DIR=\"$HOME/Plocha\" Desktop\n", std::nullopt},
        {"text glued to the closing quote", "XDG_DESKTOP_DIR=\"$HOME/Plocha\"x\n", std::nullopt},
        {"a hash glued to the closing quote is no comment", "XDG_DESKTOP_DIR=\"$HOME/Plocha\"# x\n",
         std::nullopt},
        {"a second quoted word", "XDG_DESKTOP_DIR=\"$HOME/Plocha\" \"Desktop\"\n", std::nullopt},
        {"only an escaped quote at the end", "XDG_DESKTOP_DIR=\"$HOME/Plocha\\\"\n", std::nullopt},
        {"no equals sign", "XDG_DESKTOP_DIR \"$HOME/Plocha\"\n", std::nullopt},
    };
    for (const auto& c : cases) {
        // The trace puts the case's name into a failure message, as the cases share one EXPECT_EQ.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(xdg_desktop_dir(c.file, HOME), c.desktop);
    }
}

// Exactly one slash joins the home folder and the rest: "/home/hrac/" gives no double slash, and
// "/" gives "/Plocha", not "//Plocha".
TEST(XdgDesktopDir, HomeWithATrailingSlashOrTheRoot) {
    EXPECT_EQ(xdg_desktop_dir("XDG_DESKTOP_DIR=\"$HOME/Plocha\"\n", "/home/hrac/"), "/home/hrac/Plocha");
    EXPECT_EQ(xdg_desktop_dir("XDG_DESKTOP_DIR=\"$HOME/Plocha\"\n", "/"), "/Plocha");
}

TEST(UserDirsPath, IsInXdgConfigHomeWhenThatIsAbsolute) {
    const struct {
        // Unset and empty are separate inputs with the same result: both, like a relative path,
        // fall back to .config in the home folder.
        std::optional<std::string> config_home;
        std::string path;
    } cases[] = {
        {std::nullopt, "/home/hrac/.config/user-dirs.dirs"},
        {std::optional<std::string>(""), "/home/hrac/.config/user-dirs.dirs"},
        {std::optional<std::string>("relative/config"), "/home/hrac/.config/user-dirs.dirs"},
        {std::optional<std::string>("/etc/hrac"), "/etc/hrac/user-dirs.dirs"},
        {std::optional<std::string>("/etc/hrac/"), "/etc/hrac/user-dirs.dirs"},
    };
    for (const auto& c : cases) {
        // Only the unset case shows as "(unset)"; the empty one leaves an empty trace.
        SCOPED_TRACE(c.config_home.value_or("(unset)"));
        EXPECT_EQ(user_dirs_path(c.config_home, HOME), c.path);
    }
}

// The branch is an argument, so the backslashes of the Windows form are checked on whatever system
// runs the tests. A slash that already ends the home folder is not doubled.
TEST(HomeDesktopFolder, IsDesktopInTheHomeFolder) {
    EXPECT_EQ(home_desktop_folder(Branch::other, "/home/u"), "/home/u/Desktop");
    EXPECT_EQ(home_desktop_folder(Branch::other, "/home/u/"), "/home/u/Desktop");
    EXPECT_EQ(home_desktop_folder(Branch::windows, "C:\\Users\\u"), "C:\\Users\\u\\Desktop");
}

} // namespace
