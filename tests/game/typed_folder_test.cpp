// The folder field's text as a player means it, on both branches in one table.

#include <optional>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/typed_folder.h"

namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// With an absolute path this shows that the home folder is not needed; with a tilde it leads to a
// refusal.
const std::optional<std::string> NO_HOME;

// A tilde stands for the home folder only when it is alone or a separator follows it, so
// "~hrac/Hry" and "QeL~" count as relative. Home and rest are joined with one separator: "~//Hry/"
// gives "/home/hrac/Hry/", where the trailing slash stays, and a home of "/" gives "/Hry" and not
// "//Hry".
TEST(TypedFolder, HomeForTildeAbsolutePathsAsTheyStandAndRelativeOnesRefused) {
    const std::optional<std::string> unix_home = "/home/hrac";
    // The join on Windows uses a backslash whatever was typed, so "~/Hry" ends as "\Hry" after
    // this folder.
    const std::optional<std::string> windows_home = "C:\\Users\\Jiří";
    const struct {
        // The branch is an argument and not the platform of the build, so both sets of rules run
        // on any machine. A whole Windows path starts with a letter, a colon and a separator, or
        // names both a server and a share; "\\server\" lacks the share.
        Branch branch;
        std::string typed;
        std::optional<std::string> home;
        std::optional<std::string> folder; // no value: refused as not a whole path
    } cases[] = {
        {Branch::other, "/home/hrac/Hry/QeL", unix_home, "/home/hrac/Hry/QeL"},
        {Branch::other, "/", unix_home, "/"},
        {Branch::other, "/opt/hra/", NO_HOME, "/opt/hra/"},
        {Branch::other, "~", unix_home, "/home/hrac"},
        {Branch::other, "~/", unix_home, "/home/hrac"},
        {Branch::other, "~/Hry/QeL", unix_home, "/home/hrac/Hry/QeL"},
        {Branch::other, "~//Hry/", unix_home, "/home/hrac/Hry/"},
        {Branch::other, "~/Hry", std::optional<std::string>("/home/hrac/"), "/home/hrac/Hry"},
        {Branch::other, "~/Hry", std::optional<std::string>("/"), "/Hry"},
        {Branch::other, "~\\Hry", unix_home, std::nullopt}, // a backslash is part of a name here
        {Branch::other, "~hrac/Hry", unix_home, std::nullopt},
        {Branch::other, "Hry/QeL", unix_home, std::nullopt},
        {Branch::other, "./QeL", unix_home, std::nullopt},
        {Branch::other, "../QeL", unix_home, std::nullopt},
        {Branch::other, "QeL~", unix_home, std::nullopt},
        {Branch::other, "C:\\Hry\\QeL", unix_home, std::nullopt},
        {Branch::windows, "C:\\Hry\\QeL", windows_home, "C:\\Hry\\QeL"},
        {Branch::windows, "c:/Hry/QeL/", NO_HOME, "c:/Hry/QeL/"},
        {Branch::windows, "D:\\", windows_home, "D:\\"},
        {Branch::windows, "\\\\server\\hry\\QeL", windows_home, "\\\\server\\hry\\QeL"},
        {Branch::windows, "//server/hry", windows_home, "//server/hry"},
        {Branch::windows, "~", windows_home, "C:\\Users\\Jiří"},
        {Branch::windows, "~\\Hry\\QeL", windows_home, "C:\\Users\\Jiří\\Hry\\QeL"},
        {Branch::windows, "~/Hry", windows_home, "C:\\Users\\Jiří\\Hry"},
        {Branch::windows, "C:Hry", windows_home, std::nullopt}, // relative to drive C's own folder
        {Branch::windows, "C:", windows_home, std::nullopt},
        {Branch::windows, "\\Hry\\QeL", windows_home, std::nullopt}, // relative to the current drive
        {Branch::windows, "\\\\server", windows_home, std::nullopt},
        {Branch::windows, "\\\\server\\", windows_home, std::nullopt},
        {Branch::windows, "Hry\\QeL", windows_home, std::nullopt},
        {Branch::windows, "/home/hrac", windows_home, std::nullopt},
        {Branch::windows, "1:\\Hry", windows_home, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.branch == Branch::windows ? "windows: " : "other: ") + c.typed);
        if (c.folder) {
            EXPECT_EQ(typed_folder(c.branch, c.typed, c.home), *c.folder);
            // Whatever typed_folder lets through must also count as absolute for is_absolute_path,
            // so the two cannot drift apart in what they call a whole path.
            EXPECT_TRUE(is_absolute_path(c.branch, *c.folder));
        } else {
            const std::string example = c.branch == Branch::windows ? "C:\\Hry\\QeL" : "~/Hry/QeL";
            // The message repeats the text as it was typed, with the tilde not expanded, and its
            // example fits the branch. It is compared whole, so a change of wording has to be made
            // here too.
            EXPECT_THAT(
                [&] { typed_folder(c.branch, c.typed, c.home); },
                ThrowsMessage<std::runtime_error>(
                    StrEq("Složka „" + c.typed +
                          "“ není zadaná celou cestou. Zadej ji prosím celou, například " + example + ".")));
        }
    }
}

// The refusal differs from the one for a relative path: the typed text is fine, but nothing is
// known to put in place of the tilde. The same message is expected on both branches, for the tilde
// alone and with a folder after it.
TEST(TypedFolder, TildeWithoutAHomeFolderIsRefused) {
    for (const Branch branch : {Branch::other, Branch::windows})
        for (const std::string typed : {"~", "~/Hry"}) {
            SCOPED_TRACE(typed);
            EXPECT_THAT([&] { typed_folder(branch, typed, NO_HOME); },
                        ThrowsMessage<std::runtime_error>(
                            StrEq("Nepodařilo se zjistit domovskou složku uživatele, kterou znamená „~“.")));
        }
}

} // namespace
