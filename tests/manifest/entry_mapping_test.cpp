/*
 * The tests pin how a path from the manifest becomes a web address and a place on disk. For the
 * address the path is percent-encoded and joined to a base. For the disk it is split into
 * components, and a path that leaves the folder, clashes with the launcher's own files or cannot
 * be stored is refused with an exception. Keys built from the components tell whether two paths
 * mean one file. The branch is passed as an argument, so the Windows rules are tested on any
 * system.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "manifest/entry_mapping.h"

namespace {

using Components = std::vector<std::string>;

// Letters, digits, "-", "_", ".", "~" and the slash stay; any other byte becomes "%" and two
// capital hex digits. The encoding goes by bytes, so "č", which is C4 8D in UTF-8, gives "%C4%8D".
// A "%" is encoded as well, so encoding a path twice would change it. Leading slashes go, but
// inner and trailing ones stay.
TEST(EncodePath, KeepsUnreservedBytesAndEncodesTheRest) {
    const struct {
        std::string path;
        std::string encoded;
    } cases[] = {
        {"Data/a b/č.dat", "Data/a%20b/%C4%8D.dat"},
        {"/Data/x.dat", "Data/x.dat"},
        {"///x", "x"},
        {"a-b_c.d~e/F9", "a-b_c.d~e/F9"},
        {"100%+#?&=;", "100%25%2B%23%3F%26%3D%3B"},
        {"a\\b", "a%5Cb"},
        {"Žluťoučký kůň.txt", "%C5%BDlu%C5%A5ou%C4%8Dk%C3%BD%20k%C5%AF%C5%88.txt"},
        {"a//b/", "a//b/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(encode_path(c.path), c.encoded);
    }
}

// The slashes at the end of the base and at the start of the path are dropped before one is put
// between them. The scheme is recognised in any letter case and kept as written, and only the path
// is encoded.
TEST(RemoteUrl, JoinsBaseAndPathWithOneSlash) {
    const struct {
        std::string base;
        std::string path;
        std::string url;
    } cases[] = {
        {"https://h/q", "a.dat", "https://h/q/a.dat"},
        {"https://h/q///", "/a.dat", "https://h/q/a.dat"},
        {"HTTPS://h/q/", "d/a b", "HTTPS://h/q/d/a%20b"},
        {"http://h:8080", "x", "http://h:8080/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base + " + " + c.path);
        EXPECT_EQ(remote_url(c.base, c.path), c.url);
    }
}

TEST(RemoteUrl, RefusesABaseThatIsNoWebAddress) {
    for (const std::string base : {"ftp://h/q", "file:///etc", "h/q", "https:/h", ""}) {
        SCOPED_TRACE(base);
        EXPECT_THROW(remote_url(base, "a"), std::runtime_error);
    }
}

// Only a whole component counts: "..a" and "b..x" are ordinary names, and "a.partx" does not end
// in ".part". The last row sits on both limits: a folder may have 255 bytes but the file only 250,
// because the five of ".part" must still fit after it.
TEST(LocalComponents, DropsEmptyComponentsOnBothBranches) {
    const struct {
        std::string path;
        Components components;
    } cases[] = {
        {"a.dat", {"a.dat"}},
        {"/Data/a.dat", {"Data", "a.dat"}},
        {"Data//x/", {"Data", "x"}},
        {"/a//b", {"a", "b"}},
        {"a b/č.dat", {"a b", "č.dat"}},
        {"..a/b..x", {"..a", "b..x"}},
        {"a.partx/b.par", {"a.partx", "b.par"}},
        {std::string(255, 'f') + "/" + std::string(250, 'n'), {std::string(255, 'f'), std::string(250, 'n')}},
    };
    for (const Branch branch : {Branch::other, Branch::windows}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path + (branch == Branch::windows ? " (Windows)" : ""));
            EXPECT_EQ(local_components(c.path, branch), c.components);
        }
    }
}

// Each row is one path tried on both branches: the other branch must keep the names unchanged and
// Windows must throw. The wording of the Windows refusals is left to a later test.
TEST(LocalComponents, TakesWhatOnlyWindowsRefusesElsewhere) {
    const struct {
        std::string path;
        Components components;
    } cases[] = {
        {"a\\b", {"a\\b"}},
        {"c:d", {"c:d"}},
        {"a/ ", {"a", " "}},
        {"x.PART", {"x.PART"}}, // the temporaries are always ".part", and the case counts here
        {"b.", {"b."}},
        {"c ", {"c "}},
        {"CON", {"CON"}},
        {"d/nul.txt", {"d", "nul.txt"}},
        {"a<b", {"a<b"}},
        {"tab\there", {"tab\there"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(local_components(c.path, Branch::other), c.components);
        EXPECT_THROW(local_components(c.path, Branch::windows), std::runtime_error);
    }
}

// One "č" is two bytes in UTF-8 and one unit in UTF-16.
TEST(LocalComponents, MeasuresNamesAsEachFileSystemDoes) {
    // Linux counts bytes and Windows UTF-16 units: 250 Czech letters are 500 bytes but 250 units.
    std::string czech;
    for (int i = 0; i < 250; ++i)
        czech += "č";
    EXPECT_THROW(local_components(czech, Branch::other), std::runtime_error);
    EXPECT_EQ(local_components(czech, Branch::windows), Components{czech});
    // This makes 251 units, and with ".part" it would be 256, one more than a name can have.
    EXPECT_THROW(local_components(czech + "x", Branch::windows), std::runtime_error);
}

// A ".." is refused wherever it stands, even in "a/..", which would not leave the folder. The
// ".part" and ".qel-sequence" rules hold for folders deeper down as well, and ".part" also for a
// component that is not the last.
TEST(LocalComponents, RefusesPathsThatLeaveTheFolderOrNameNoFile) {
    const struct {
        // The row with a zero byte gives its length, since a string made from the bare literal
        // would end at the zero and be just "a".
        std::string path;
        std::string why; // a part of the refusal
    } cases[] = {
        {"..", "mimo složku"},
        {"../evil", "mimo složku"},
        {"a/../../evil", "mimo složku"},
        {"a/..", "mimo složku"},
        {"/../x", "mimo složku"},
        {"", "žádný soubor"},
        {"/", "žádný soubor"},
        {"//", "žádný soubor"},
        // "." spells a place a second way: "./a" is "a", "d/./x" is "d/x".
        {".", "složku '.'"},
        {"a/.", "složku '.'"},
        {"./a", "složku '.'"},
        {"d/./x", "složku '.'"},
        {std::string("a\0b", 3), "nulový znak"},
        // The temporary of a neighbour's download ("a" is downloaded into "a.part").
        {"a.part", ".part"},
        {"Data/b.dat.part", ".part"},
        {".part", ".part"},
        {"a.part/b", ".part"},
        // The launcher's own file beside the game's, wherever it would be put.
        {".qel-sequence", ".qel-sequence"},
        {"Data/.qel-sequence", ".qel-sequence"},
        {"./.qel-sequence", ".qel-sequence"},
        // A name with no room for ".part" after it, or none at all.
        {std::string(251, 'n'), "250 bajtů"},
        {"Data/" + std::string(255, 'n'), "250 bajtů"},
        {std::string(256, 'f') + "/a", "255 bajtů"},
    };
    for (const Branch branch : {Branch::other, Branch::windows}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path + (branch == Branch::windows ? " (Windows)" : ""));
            std::string why = c.why;
            // The two branches name different units in the message, so "250 bajtů" becomes "250
            // znaků" on Windows. The word's length is taken from a string because "ů" is two
            // bytes, which makes it six bytes for five letters.
            if (branch == Branch::windows && why.ends_with("bajtů"))
                why.replace(why.size() - std::string("bajtů").size(), std::string::npos, "znaků");
            EXPECT_THAT([&] { local_components(c.path, branch); },
                        ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr(why)));
        }
    }
}

// Windows takes a backslash as a separator and a colon after a letter as a drive, so "a\..\b" or
// "C:x", though a single component here, could lead out of the game's folder. Letter case does not
// help a name past these rules: "x.Part" is refused like "x.part".
TEST(LocalComponents, RefusesNamesWindowsCannotTake) {
    const struct {
        std::string path;
        std::string why; // a part of the refusal
    } cases[] = {
        {"a\\..\\b", "znak"},
        {"\\Windows\\x", "znak"},
        {"C:x", "znak"},
        {"a/c:b", "znak"},
        {"a/x.Part", ".part"},
        // What Windows stores under another name: trailing dots and blanks go.
        {".. /x", "tečkou nebo mezerou"},
        {"a/...", "tečkou nebo mezerou"},
        {"a/ ", "tečkou nebo mezerou"},
        {"b.", "tečkou nebo mezerou"},
        {"d/c ", "tečkou nebo mezerou"},
        // Characters no Windows name holds.
        {"a<b", "znak"},
        {"a>b", "znak"},
        {"say \"hi\"", "znak"},
        {"a|b", "znak"},
        {"what?", "znak"},
        {"*.dat", "znak"},
        {"tab\there", "znak"},
        {"line\nbreak", "znak"},
        {"\x1f", "znak"},
        // Devices, in any folder, in any case, with any extension, with blanks before it.
        {"CON", "zařízení"},
        {"Data/con", "zařízení"},
        {"prn.txt", "zařízení"},
        {"Aux.tar.gz", "zařízení"},
        {"NUL", "zařízení"},
        {"nul .dat", "zařízení"},
        {"COM1", "zařízení"},
        {"com9.log", "zařízení"},
        {"LPT1", "zařízení"},
        {"lpt5.x", "zařízení"},
        {"COM\xC2\xB9", "zařízení"},
        {"CONIN$", "zařízení"},
        {"conout$.txt", "zařízení"},
        // The launcher's own file, in any letter case.
        {".QEL-Sequence", "patří spouštěči"},
        {"Data/.qel-sequence", "patří spouštěči"},
    };
    // A device is recognised by the part before the first dot, without the blanks at its end:
    // "Aux.tar.gz" is AUX and "nul .dat" is NUL. The bytes C2 B9 are a superscript one, which
    // Windows takes as a digit after COM.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_THAT([&] { local_components(c.path, Branch::windows); },
                    ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr(c.why)));
    }
    // Names that only look like devices are names.
    for (const std::string name :
         {"CONSOLE", "COM10", "COM0", "LPT", "nul_", "auxiliary.dat", "xCON", "con-1"}) {
        // The part before the dot has to match as a whole, and COM or LPT needs exactly one digit
        // from 1 to 9, so "COM10", "COM0" and a bare "LPT" pass.
        SCOPED_TRACE(name);
        EXPECT_EQ(local_components(name, Branch::windows), Components{name});
    }
}

// Windows letters are compared by their simple capitals, one character for one, beyond ASCII too.
// The key keeps the borders between components, or "a/b" and "ab" would be one place.
TEST(PlaceKey, IsEqualForOneFileOfTheBranch) {
    const struct {
        std::string a;
        std::string b;
        bool one_on_windows;
        bool one_elsewhere;
    } cases[] = {
        {"a.dat", "A.DAT", true, false},
        {"Č.dat", "č.dat", true, false},
        {"Data/Mapy/Město", "DATA/mapy/MĚSTO", true, false},
        {"ŽLUŤOUČKÝ KŮŇ", "žluťoučký kůň", true, false},
        {"straße", "STRASSE", false, false}, // no simple capital of ß: two names on Windows too
        {"/a//b", "a/b", true, true},
        {"a/b", "ab", false, false},
        {"a", "a ", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        // The path is split by the rules of the other branch even for a Windows key, because the
        // Windows rules would throw on "a " before there was a key to compare.
        const auto key = [](const std::string& path, Branch branch) {
            return place_key(local_components(path, Branch::other), branch);
        };
        // Only equality is checked, so the form of the key may change without touching this table.
        EXPECT_EQ(key(c.a, Branch::windows) == key(c.b, Branch::windows), c.one_on_windows);
        EXPECT_EQ(key(c.a, Branch::other) == key(c.b, Branch::other), c.one_elsewhere);
    }
}

TEST(LocalPath, StaysInsideTheGameFolder) {
    const std::filesystem::path game = "/games/q";
    // The leading slash has to go before the join: std::filesystem replaces the left side when the
    // right one is absolute, and the result would be "/Data/a.dat", outside the game's folder.
    EXPECT_EQ(local_path(game, "/Data//a.dat"), std::filesystem::path("/games/q/Data/a.dat"));
    EXPECT_EQ(local_path("/games/q/", "a"), std::filesystem::path("/games/q/a"));
    // A relative game folder stays relative and is not resolved against the working folder.
    EXPECT_EQ(local_path("rel", "x/y"), std::filesystem::path("rel/x/y"));
}

} // namespace
