/*
 * The tests pin how a program name is looked up in a colon-separated list of folders, and how the
 * lookup for wine takes that list from the PATH variable. Tests that need folders build the same
 * small tree in a temporary folder of their own and compare the returned string exactly. The
 * working folder and the environment belong to the whole process, so scoped objects hold them for
 * the steps that need them.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "game/search_path.h"
#include "support/game_fixtures.h"
#include "support/temp_dir.h"

namespace {

// Folders a to h under `root`: no wine, a folder named wine, wine without the execute right, two executable
// wines, a link to one, a broken link, and a link to a folder.
void make_search_folders(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "a");
    std::filesystem::create_directories(root / "b/wine");
    write_file_with_mode(root / "c/wine", "#!/bin/sh\n", 0644);
    write_file_with_mode(root / "d/wine", "#!/bin/sh\n", 0755);
    write_file_with_mode(root / "e/wine", "#!/bin/sh\n", 0700);
    // create_symlink makes no parent folders, so f, g and h have to exist before their links.
    std::filesystem::create_directories(root / "f");
    std::filesystem::create_symlink(root / "d/wine", root / "f/wine");
    std::filesystem::create_directories(root / "g");
    std::filesystem::create_symlink(root / "missing", root / "g/wine");
    std::filesystem::create_directories(root / "h");
    std::filesystem::create_symlink(root / "b/wine", root / "h/wine");
}

TEST(FindOnSearchPath, TakesTheFirstFolderWithAnExecutableNonFolder) {
    TempDir dir;
    make_search_folders(dir.path());
    // The root with its slash. `r + "e/:"` therefore gives a folder that ends in a slash, and the
    // result must still have a single one before "wine".
    const std::string r = dir.path().string() + "/";
    const struct {
        std::string search_path;
        std::optional<std::string> found;
    } cases[] = {
        {r + "a:" + r + "b:" + r + "c:" + r + "d:" + r + "e", r + "d/wine"},
        {r + "e:" + r + "d", r + "e/wine"},
        {r + "e/:" + r + "d", r + "e/wine"},
        {r + "a:" + r + "b:" + r + "c", std::nullopt},
        {r + "f:" + r + "e", r + "f/wine"},
        {r + "g:" + r + "h:" + r + "e", r + "e/wine"},
        {r + "missing:" + r + "d/wine:" + r + "d", r + "d/wine"},
        {r + "d", r + "d/wine"},
        {"", std::nullopt},
    };
    // A link is returned under its own path: f gives "f/wine", not its target "d/wine". An element
    // that does not exist, or that is a file such as "d/wine", is passed over and the search goes
    // on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search_path);
        EXPECT_EQ(find_on_search_path("wine", c.search_path), c.found);
    }
}

TEST(FindOnSearchPath, TakesAnEmptyFolderAsTheCurrentOne) {
    TempDir dir;
    make_search_folders(dir.path());
    // The executable wine is in d and a has none, so a hit can come only from the empty element.
    // Destruction runs in reverse order, so the working folder objects go before `dir`, which owns
    // the folders they name.
    ScopedWorkingFolder working_folder(dir / "d");
    const std::string a = (dir / "a").string();
    for (const std::string& search_path : {std::string(":"), a + ":", ":" + a, a + "::" + a}) {
        SCOPED_TRACE(search_path);
        EXPECT_EQ(find_on_search_path("wine", search_path), "./wine");
    }
    ScopedWorkingFolder elsewhere(dir / "a");
    EXPECT_EQ(find_on_search_path("wine", ":"), std::nullopt);
}

TEST(FindOnSearchPath, UsesTheSystemDefaultWithoutASearchPath) {
    // The POSIX default path of Debian is "/bin:/usr/bin".
    EXPECT_EQ(find_on_search_path("sh", std::nullopt), "/bin/sh");
    // An empty string is a list without folders, unlike ":" with its empty elements and unlike no
    // list at all.
    EXPECT_EQ(find_on_search_path("sh", ""), std::nullopt);
    EXPECT_EQ(find_on_search_path("no-such-program-qel", std::nullopt), std::nullopt);
}

TEST(FindWine, LooksAtPathAfreshOnEveryCall) {
    TempDir dir;
    make_search_folders(dir.path());
    {
        ScopedEnvironment path("PATH", (dir / "a").string());
        EXPECT_EQ(find_wine(), std::nullopt);
    }
    {
        // e stands first, so a wine installed in /usr/bin cannot change the result.
        ScopedEnvironment path("PATH", (dir / "e").string() + ":/usr/bin");
        EXPECT_EQ(find_wine(), (dir / "e/wine").string());
    }
    {
        // PATH is set but empty here, so the system default must not step in.
        ScopedEnvironment path("PATH", "");
        EXPECT_EQ(find_wine(), std::nullopt);
    }
}

} // namespace
