/*
 * The tests pin, byte for byte, the text of two kinds of launcher made from the path of a game's
 * program: a Windows batch file and a desktop entry. The batch tests compare with whole literals.
 * The desktop tests pass the varying Exec and Path values through one helper that supplies the
 * fixed lines, so their tables show only what the escaping, the quoting and the choice of wine
 * change. The last two tests put bad input into the game's path and into the wine path in turn, as
 * both end up in the same file.
 */
#include <optional>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/shortcut_text.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// The path is cut at its last slash or backslash: the folder goes to cd and the name is run from
// there. The /d lets cd change the drive as well. A drive root keeps its backslash, since "C:"
// alone means the current folder of that drive, and the root of a share keeps its own too.
TEST(BatchFileText, ChangesToTheFolderAndRunsTheFileByNameWithCrLf) {
    const struct {
        std::string exe_path;
        std::string text;
    } cases[] = {
        {"C:\\Hry\\Q\\Qel.exe", "@echo off\r\ncd /d \"C:\\Hry\\Q\"\r\n\"Qel.exe\"\r\n"},
        {"C:/Hry/Q/Qel.exe", "@echo off\r\ncd /d \"C:/Hry/Q\"\r\n\"Qel.exe\"\r\n"},
        {"D:\\Hry\\Q\\qel", "@echo off\r\ncd /d \"D:\\Hry\\Q\"\r\n\"qel\"\r\n"},
        {"C:\\Qel.exe", "@echo off\r\ncd /d \"C:\\\"\r\n\"Qel.exe\"\r\n"},
        {"\\\\srv\\hry\\QeL.exe", "@echo off\r\ncd /d \"\\\\srv\\hry\\\"\r\n\"QeL.exe\"\r\n"},
        {"C:\\Hry\\Čeština & co\\Qel.exe", "@echo off\r\ncd /d \"C:\\Hry\\Čeština & co\"\r\n\"Qel.exe\"\r\n"},
        // "%" starts a variable in a batch file; "%%" is a plain one.
        {"C:\\Hry 100%\\%USERNAME%\\Qel.exe",
         "@echo off\r\ncd /d \"C:\\Hry 100%%\\%%USERNAME%%\"\r\n\"Qel.exe\"\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe_path);
        EXPECT_EQ(batch_file_text(c.exe_path), c.text);
    }
}

// cmd reads a batch file line by line in the code page then in force, so chcp must stand before
// the line with the path, or its UTF-8 bytes would be read as other characters. The ">nul" hides
// the message chcp prints.
TEST(BatchFileText, SwitchesCmdToUtf8WhenAskedBeforeItReadsThePath) {
    EXPECT_EQ(batch_file_text("C:\\ゲーム\\Qel.exe", true),
              "@echo off\r\nchcp 65001 >nul\r\ncd /d \"C:\\ゲーム\"\r\n\"Qel.exe\"\r\n");
}

// Both values go in as they are, so a caller passes them already quoted and escaped. The order of
// the lines is part of what is compared.
std::string entry(const std::string& exec, const std::string& path) {
    return "[Desktop Entry]\nType=Application\nName=Quellmoor 2.4.1c\nExec=" + exec + "\nPath=" + path +
           "\nTerminal=false\n";
}

// The folder is what stands before the last slash, without trailing slashes:
// "/home/u/hra//qel.exe" gives "/home/u/hra", while Exec keeps the double slash. For "/Qel.exe"
// the folder stays "/". Path is not quoted, even with blanks in it, because it is a plain value
// and not a command line.
TEST(DesktopEntryText, HoldsSixLinesWithTheCommandAndTheFolder) {
    const std::optional<std::string> no_wine;
    const struct {
        std::string exe_path;
        // Without a value the quoted program alone is the command, even for an .exe.
        std::optional<std::string> wine;
        std::string exec;
        std::string path;
    } cases[] = {
        {"/home/u/hra/Qel.exe", "/usr/bin/wine", "/usr/bin/wine \"/home/u/hra/Qel.exe\"", "/home/u/hra"},
        {"/home/u/hra/Qel.exe", no_wine, "\"/home/u/hra/Qel.exe\"", "/home/u/hra"},
        {"/home/u/hra//qel.exe", "/usr/bin/wine", "/usr/bin/wine \"/home/u/hra//qel.exe\"", "/home/u/hra"},
        // A native program starts by itself: wine cannot run it.
        {"/home/u/hra/qel", "/usr/bin/wine", "\"/home/u/hra/qel\"", "/home/u/hra"},
        {"/home/u/hra/QeL", "/usr/bin/wine", "\"/home/u/hra/QeL\"", "/home/u/hra"},
        {"/Qel.exe", no_wine, "\"/Qel.exe\"", "/"},
        {"/home/u/Hry/Quellmoor 2.4.1c/QeL", no_wine, "\"/home/u/Hry/Quellmoor 2.4.1c/QeL\"",
         "/home/u/Hry/Quellmoor 2.4.1c"},
        {"/home/u/Čeština (hry) & 'q' #1/Qel.exe", "/usr/bin/wine",
         "/usr/bin/wine \"/home/u/Čeština (hry) & 'q' #1/Qel.exe\"", "/home/u/Čeština (hry) & 'q' #1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe_path);
        EXPECT_EQ(desktop_entry_text(c.exe_path, c.wine), entry(c.exec, c.path));
    }
}

TEST(DesktopEntryText, EscapesWhatAQuotedArgumentAndAValueCannotHoldPlain) {
    // Inside the quotes '"', '`', '$' and '\' take a backslash and '%' is doubled; the value's own escaping
    // then doubles every backslash, in Path too.
    const struct {
        std::string folder;
        // The text between the quotes, as it stands in the file. For the folder a\b the quoting
        // makes two backslashes of one and the value's escaping makes four of them, while Path
        // gets the second step alone and has two. A "%" is doubled in Exec but stays single in
        // Path.
        std::string quoted;
        std::string path;
    } cases[] = {
        {"/h/100%", "/h/100%%", "/h/100%"},        {"/h/$HOME", "/h/\\\\$HOME", "/h/$HOME"},
        {"/h/a\"b", "/h/a\\\\\"b", "/h/a\"b"},     {"/h/`id`", "/h/\\\\`id\\\\`", "/h/`id`"},
        {"/h/a\\b", "/h/a\\\\\\\\b", "/h/a\\\\b"}, {"/h/%f", "/h/%%f", "/h/%f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(desktop_entry_text(c.folder + "/Qel.exe", std::nullopt),
                  entry("\"" + c.quoted + "/Qel.exe\"", c.path));
    }
}

// The game's path is quoted in all rows, but the wine path only if it holds a character such as a
// blank, "%" or "$". Once quoted, it is escaped by the same rules as the game's path.
TEST(DesktopEntryText, QuotesTheWinePathOnlyWhenItNeedsIt) {
    const struct {
        std::string wine;
        std::string program;
    } cases[] = {
        {"/usr/bin/wine", "/usr/bin/wine"},
        {"/opt/wine-9.0/bin/wine", "/opt/wine-9.0/bin/wine"},
        {"/opt/wine stable/bin/wine", "\"/opt/wine stable/bin/wine\""},
        {"/opt/100%/wine", "\"/opt/100%%/wine\""},
        {"/opt/$x/wine", "\"/opt/\\\\$x/wine\""},
        {"./wine", "./wine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wine);
        EXPECT_EQ(desktop_entry_text("/h/Qel.exe", c.wine), entry(c.program + " \"/h/Qel.exe\"", "/h"));
    }
}

// The three folders break UTF-8 in different ways: E8 opens a sequence that E1 cannot continue, C3
// wants one more byte but a slash follows, and FF occurs nowhere in UTF-8.
TEST(DesktopEntryText, RefusesAPathThatIsNotUtf8) {
    // Such a file is no valid desktop entry, and a desktop could not start it.
    for (const std::string& folder :
         {std::string("/h/\xE8\xE1st"), std::string("/h/a\xC3"), std::string("/h/\xFF")}) {
        SCOPED_TRACE(folder);
        EXPECT_THAT([&] { desktop_entry_text(folder + "/Qel.exe", std::nullopt); },
                    ThrowsMessage<std::runtime_error>(HasSubstr("UTF-8")));
        EXPECT_THAT([&] { desktop_entry_text("/h/Qel.exe", folder + "/wine"); },
                    ThrowsMessage<std::runtime_error>(HasSubstr("UTF-8")));
    }
}

// A line break inside a value would end its line, and the rest of the path would stand in the file
// as a line of its own. 0x7f is the delete character, a control character although it lies above
// the printable ASCII ones.
TEST(DesktopEntryText, RefusesControlCharacters) {
    const std::string refusal =
        "Cesta ke hře obsahuje řídicí znak (například zalomení řádku), který zástupce na ploše neumí uložit.";
    for (const std::string& folder : {std::string("/h/a\nb"), std::string("/h/a\tb"), std::string("/h/a\rb"),
                                      std::string("/h/a\x7f"), std::string("/h/a\x01")}) {
        SCOPED_TRACE(folder);
        EXPECT_THAT([&] { desktop_entry_text(folder + "/Qel.exe", std::nullopt); },
                    ThrowsMessage<std::runtime_error>(StrEq(refusal)));
        EXPECT_THAT([&] { desktop_entry_text("/h/Qel.exe", folder + "/wine"); },
                    ThrowsMessage<std::runtime_error>(StrEq(refusal)));
    }
}

} // namespace
