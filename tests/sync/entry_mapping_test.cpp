/*
 * Tables of examples pin down how a path from a manifest turns into a web address on one side and
 * into a place below the game folder on the other. The address side joins a base with a
 * percent-encoded path; the disk side splits the path into components and refuses what would leave
 * the folder or clash with the launcher's own files. Which file system's rules apply is an
 * argument, not the platform of the build, so both sets are checked in every build.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sync/entry_mapping.h"

namespace {

using nlohmann::json;
using Components = std::vector<std::string>;

// Leading slashes are dropped, while doubled or trailing ones further on stay. Encoding works on
// bytes: "č" is C4 8D in UTF-8 and becomes %C4%8D. A percent sign is encoded too, so a path that
// is already encoded would be encoded twice.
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

// However many slashes end the base or start the path, one is left between them. The rest of the
// base is kept as given, even "HTTPS" in capitals; only the path is encoded.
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
        EXPECT_EQ(remote_url(json(c.base), c.path), c.url);
    }
}

TEST(RemoteUrl, RefusesABaseThatIsNoWebAddress) {
    // The base is passed as a JSON value, so a number or an array can reach remote_url. The JSON
    // library's own type error does not derive from std::runtime_error and would not satisfy the
    // check below.
    for (const json& base : {json(5), json(true), json::array({"https://h/"}), json("ftp://h/q"),
                             json("file:///etc"), json("h/q"), json("https:/h")}) {
        SCOPED_TRACE(base.dump());
        EXPECT_THROW(remote_url(base, "a"), std::runtime_error);
    }
}

// Dots matter only as a whole component and ".part" only at the end, so "..a" and "a.partx" pass.
// The longest names allowed are 255 for a folder and 250 for the file, whose temporary adds the
// five of ".part".
TEST(LocalComponents, DropsEmptyComponentsOnBothBranches) {
    const struct {
        std::string path;
        Components components;
    } cases[] = {
        {"a.dat", {"a.dat"}},
        {"/Data/a.dat", {"Data", "a.dat"}},
        {"Data//x/", {"Data", "x"}},
        {"/a//b", {"a", "b"}},
        {"./a", {".", "a"}},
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

TEST(LocalComponents, TakesWhatOnlyWindowsRefusesElsewhere) {
    // Windows takes a backslash as a separator, gives a colon a meaning of its own, drops a
    // trailing space and ignores case, so there each of these would name something else.
    const struct {
        std::string path;
        Components components;
    } cases[] = {
        {"a\\b", {"a\\b"}},
        {"c:d", {"c:d"}},
        {"a/ ", {"a", " "}},
        {"x.PART", {"x.PART"}}, // the temporaries are always ".part", and the case counts here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(local_components(c.path, Branch::other), c.components);
        EXPECT_THROW(local_components(c.path, Branch::windows), std::runtime_error);
    }
}

TEST(LocalComponents, MeasuresNamesAsEachFileSystemDoes) {
    // Linux counts bytes and Windows UTF-16 units: 250 Czech letters are 500 bytes but 250 units.
    std::string czech;
    // "č" is two bytes in UTF-8 and one UTF-16 unit. The "x" added below makes 251 units, one over
    // the limit.
    for (int i = 0; i < 250; ++i)
        czech += "č";
    EXPECT_THROW(local_components(czech, Branch::other), std::runtime_error);
    EXPECT_EQ(local_components(czech, Branch::windows), Components{czech});
    EXPECT_THROW(local_components(czech + "x", Branch::windows), std::runtime_error);
}

TEST(LocalComponents, RefusesPathsThatLeaveTheFolderOrNameNoFile) {
    const struct {
        // The case with a null character passes its length, 3, because a plain literal would end
        // at the null and arrive as "a".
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
        {".", "žádný soubor"},
        {"a/.", "žádný soubor"},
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
            // The Windows refusals count characters, not bytes, so the last word of the expected
            // text is exchanged: "250 bajtů" becomes "250 znaků". The length is taken from a
            // std::string because "ů" is two bytes.
            if (branch == Branch::windows && why.ends_with("bajtů"))
                why.replace(why.size() - std::string("bajtů").size(), std::string::npos, "znaků");
            EXPECT_THAT([&] { local_components(c.path, branch); },
                        ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr(why)));
        }
    }
}

TEST(LocalComponents, RefusesNamesWindowsCannotTake) {
    // Trailing dots and spaces and the case of letters do not count on Windows: ".. " would be
    // "..", and ".qel-sequence. ." the launcher's own file.
    for (const std::string path : {"a\\..\\b", "\\Windows\\x", "C:x", "a/c:b", ".. /x", "a/...", "a/ ",
                                   "a/x.Part", ".QEL-Sequence", ".qel-sequence. ."}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(local_components(path, Branch::windows), std::runtime_error);
    }
}

TEST(LocalPath, StaysInsideTheGameFolder) {
    // Joining with an absolute path would replace the game folder altogether, so the leading slash
    // of "/Data//a.dat" has to be gone before the join.
    const std::filesystem::path game = "/games/q";
    EXPECT_EQ(local_path(game, "/Data//a.dat"), std::filesystem::path("/games/q/Data/a.dat"));
    EXPECT_EQ(local_path("/games/q/", "a"), std::filesystem::path("/games/q/a"));
    EXPECT_EQ(local_path("rel", "x/y"), std::filesystem::path("rel/x/y"));
}

} // namespace
