// The places of a manifest's entries, checked as a whole: one file is never listed under two spellings, and
// a file never stands where another entry needs a folder.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "manifest/entry_places.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// `paths` as a manifest lists them; "(none)" stands for an entry whose path cannot be read.
EntryPlaces places_of(const std::vector<std::string>& paths, Branch branch) {
    // The callback's declared return type lets both returns agree, and the view it gives points
    // into the caller's vector, not into a temporary, so `paths` has to stay unchanged until the
    // check is done.
    return check_entry_places(
        paths.size(),
        [&](std::size_t index) -> std::optional<std::string_view> {
            if (paths[index] == "(none)")
                return std::nullopt;
            return paths[index];
        },
        branch);
}

// `placeable` is the length of the run of good entries from the start, and `repeated` flags each
// entry whose place an earlier one in that run already took. With "a", "../b", "a" the run is 1
// long, so the second "a" stays unflagged although the first was placed.
TEST(EntryPlaces, MarksAPathListedAgainAndStopsAtTheFirstEntryThatCannotBePlaced) {
    // The last row sets x-y and x.dat beside a folder x. In ASCII "-" and "." sort before "/", so
    // a check that relied on plain text order or on a shared prefix could take them for neighbours
    // or parents of x/y/z.
    const struct {
        std::vector<std::string> paths;
        std::size_t placeable;
        std::vector<bool> repeated;
    } cases[] = {
        {{"a", "b", "c"}, 3, {false, false, false}},
        {{"a", "b", "a"}, 3, {false, false, true}},
        {{"/a", "a", "a//"}, 3, {false, true, true}}, // a leading or doubled "/" changes nothing
        {{"d/x", "d//x", "e"}, 3, {false, true, false}},
        {{"a", "../b", "a"}, 1, {false, false, false}}, // the run ends at "../b": nothing after it counts
        {{"a", "(none)", "a"}, 1, {false, false, false}},
        {{"a", "./a"}, 1, {false, false}},
        {{"x-y", "x.dat", "x/y/z", "x/y/w"}, 4, {false, false, false, false}},
    };
    // No row depends on letter case, so both branches have to give the same result.
    for (const Branch branch : {Branch::other, Branch::windows}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::PrintToString(c.paths) + (branch == Branch::windows ? " (Windows)" : ""));
            const EntryPlaces places = places_of(c.paths, branch);
            EXPECT_EQ(places.placeable, c.placeable);
            // The matcher compares lengths too: there must be one flag per listed path, even for
            // those after the end of the run.
            EXPECT_THAT(places.repeated, ElementsAreArray(c.repeated));
        }
    }
}

// Letter case is ignored in folder names as well as file names, and for letters outside ASCII such
// as Č and Ů. Sharing a folder in two spellings is no clash: Dir/a and dir/b pass, and only DIR/A
// is refused, against Dir/a.
TEST(EntryPlaces, RefusesOneFileListedUnderTwoSpellingsOnWindows) {
    const struct {
        std::vector<std::string> paths;
        std::string why;
    } cases[] = {
        {{"a.dat", "A.DAT"}, "Položky 'a.dat' a 'A.DAT' v manifestu jsou ve Windows jeden a tentýž soubor"},
        {{"Data/Č.dat", "x", "data/č.dat"}, "'Data/Č.dat' a 'data/č.dat'"},
        {{"ŽLUŤOUČKÝ/kůň", "žluťoučký/KŮŇ"}, "jeden a tentýž soubor"},
        {{"z", "Dir/a", "dir/b", "DIR/A"}, "'Dir/a' a 'DIR/A'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.paths));
        EXPECT_THAT([&] { places_of(c.paths, Branch::windows); },
                    ThrowsMessage<std::runtime_error>(HasSubstr(c.why)));
        // Elsewhere these are different files.
        EXPECT_EQ(places_of(c.paths, Branch::other).placeable, c.paths.size());
    }
}

// The clash is found in either order of listing, and the message still names the file first. The
// folder may also lie several levels up: a/b/c/d needs a/b to be a folder.
TEST(EntryPlaces, RefusesAFileWhereAnotherEntryNeedsAFolder) {
    const struct {
        std::vector<std::string> paths;
        std::string why;
        bool on_windows_only;
    } cases[] = {
        {{"x", "x/y"},
         "Položka 'x' je v manifestu soubor, ale položka 'x/y' potřebuje na jeho místě složku",
         false},
        {{"x/y", "x"}, "Položka 'x' je v manifestu soubor, ale položka 'x/y'", false},
        {{"a/b", "a/b/c/d", "e"}, "'a/b' je v manifestu soubor, ale položka 'a/b/c/d'", false},
        {{"Data", "data/mapa.map"}, "'Data' je v manifestu soubor, ale položka 'data/mapa.map'", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.paths));
        EXPECT_THAT([&] { places_of(c.paths, Branch::windows); },
                    ThrowsMessage<std::runtime_error>(HasSubstr(c.why)));
        // With letter case kept, Data and data are two names, so that row is placeable in full.
        // The other rows clash on both branches.
        if (c.on_windows_only)
            EXPECT_EQ(places_of(c.paths, Branch::other).placeable, c.paths.size());
        else
            EXPECT_THROW(places_of(c.paths, Branch::other), std::runtime_error);
    }
}

TEST(EntryPlaces, ChecksAManifestOfManyEntries) {
    std::vector<std::string> paths;
    // The files are spread over 100 folders: i = 7 and i = 107 both land in Data/7. No two paths
    // are equal, as each file name carries its own i.
    for (int i = 0; i < 20000; ++i)
        paths.push_back("Data/" + std::to_string(i % 100) + "/soubor " + std::to_string(i) + ".dat");
    // This differs from the path made for i = 7 in letter case alone, so the one clash lies almost
    // 20000 entries back from the entry that causes it.
    paths.push_back("data/7/SOUBOR 7.DAT");
    EXPECT_EQ(places_of(paths, Branch::other).placeable, paths.size());
    EXPECT_THAT(
        [&] { places_of(paths, Branch::windows); },
        ThrowsMessage<std::runtime_error>(HasSubstr("'Data/7/soubor 7.dat' a 'data/7/SOUBOR 7.DAT'")));
}

} // namespace
