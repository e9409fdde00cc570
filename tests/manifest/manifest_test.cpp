/*
 * Runs small hand-written JSON documents through parse_manifest and pins what comes out: the
 * values kept, or the Czech text of the exception. Failures come at two moments, and the tests
 * keep them apart. Some faults stop parse_manifest itself, such as broken JSON, an empty file
 * list, a size sum out of range or a bad mirror or removed file. Others stay in the Manifest until
 * base_url() or entry() is called for the faulty value. Tests of the second kind therefore build
 * the Manifest outside the checked lambda, where a throw that came too early would fail them. Each
 * test makes its own documents, so their order does not matter.
 */
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "manifest/manifest.h"
#include "manifest/manifest_reader.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// The position in the UTF-8 message counts bytes from zero and names the first byte of the bad
// sequence: 43 bytes stand before \xC3, so 43 is told, not the 44 of the byte that breaks it. An
// encoded surrogate (ED A0 80) is refused in the same way. An empty object or null under 'files'
// counts as an empty list, while an object with members or a text is "not an array". For the range
// case each size fits into 64 signed bits, but 9223372036854775807 + 1 does not, so it is the sum
// that is refused.
TEST(ParseManifest, RefusesDocumentsThatAreNoManifest) {
    const struct {
        std::string body;
        // The mark is for messages whose remaining wording is not pinned here; an entry without it
        // must match to the last character.
        std::string text; // the whole text, or a part of it after "~"
    } cases[] = {
        {"\xEF\xBB\xBF{\"base_url\":\"https://x/\",\"files\":[{\"path\":\"a\"}]}", "~BOM"},
        {"[1,2]", "Manifest není objekt JSON"},
        {"\"text\"", "Manifest není objekt JSON"},
        {"42", "Manifest není objekt JSON"},
        {"null", "Manifest není objekt JSON"},
        {"", "~není platný JSON"},
        {"<html>", "~není platný JSON"},
        {"{\"base_url\":\"https://x/\",\"files\":[{\"path\":\"\xC3\x28\"}]}",
         "Manifest není platný text v UTF-8 (chybný bajt na pozici 43)"},
        {"{\"base_url\":\"https://x/\",\"files\":[{\"path\":\"\xED\xA0\x80\"}]}",
         "~chybný bajt na pozici 43"},
        {"{}", "V manifestu chybí klíč 'base_url'"},
        {"{\"files\":[{\"path\":\"a\"}]}", "V manifestu chybí klíč 'base_url'"},
        {"{\"base_url\":\"\",\"files\":[{\"path\":\"a\"}]}", "V manifestu chybí klíč 'base_url'"},
        {"{\"base_url\":false,\"files\":[{\"path\":\"a\"}]}", "V manifestu chybí klíč 'base_url'"},
        {"{\"base_url\":\"https://x/\"}", "Manifest neobsahuje žádné položky (pole 'files' je prázdné)"},
        {"{\"base_url\":\"https://x/\",\"files\":[]}",
         "Manifest neobsahuje žádné položky (pole 'files' je prázdné)"},
        {"{\"base_url\":\"https://x/\",\"files\":{}}",
         "Manifest neobsahuje žádné položky (pole 'files' je prázdné)"},
        {"{\"base_url\":\"https://x/\",\"files\":null}",
         "Manifest neobsahuje žádné položky (pole 'files' je prázdné)"},
        {"{\"base_url\":\"https://x/\",\"files\":{\"a\":1}}", "~není pole"},
        {"{\"base_url\":\"https://x/\",\"files\":\"abc\"}", "~není pole"},
        {"{\"base_url\":\"https://x/\",\"files\":[{\"path\":\"a\"},7]}", "~č. 2"},
        {"{\"base_url\":\"https://x/\",\"files\":[{\"path\":\"a\",\"size\":null}]}", "~nelze přečíst"},
        {"{\"base_url\":\"https://x/\",\"files\":[{\"size\":9223372036854775807},{\"size\":1}]}",
         "~mimo rozsah"},
        {"{\"base_url\":\"https://x/\",\"files\":[{\"size\":1e400}]}", "~není platný JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // The mark is cut off before the comparison, since it is not part of the message.
        if (c.text.starts_with("~"))
            EXPECT_THAT([&] { parse_manifest(c.body); },
                        ThrowsMessage<std::runtime_error>(HasSubstr(c.text.substr(1))));
        else
            EXPECT_THAT([&] { parse_manifest(c.body); }, ThrowsMessage<std::runtime_error>(StrEq(c.text)));
    }
}

// Sizes are read leniently before they are added: "2048" counts as 2048 and 10.7 loses its
// fraction, which gives 2058; true counts as 1 and " 1_000 " as 1000, which gives 1001. A sum that
// is not positive means that the total is unknown, so 100 and -100 give no total rather than 0,
// just as entries without any size do.
TEST(ParseManifest, SumsTheListedSizesIntoTheTotal) {
    const struct {
        const char* files;
        std::optional<std::int64_t> total;
    } cases[] = {
        {"[{\"size\":\"2048\"},{\"size\":10.7}]", 2058},
        {"[{\"path\":\"a\"},{\"path\":\"b\"}]", std::nullopt},
        {"[{\"size\":0},{\"size\":0}]", std::nullopt},
        {"[{\"size\":100},{\"size\":-100}]", std::nullopt},
        {"[{\"size\":-5}]", std::nullopt},
        {"[{\"size\":true},{\"size\":\" 1_000 \"}]", 1001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files);
        const Manifest manifest =
            parse_manifest(std::string("{\"base_url\":\"https://x/\",\"files\":") + c.files + "}");
        EXPECT_EQ(manifest.total_bytes, c.total);
    }
}

// The second "files" lies inside the unknown key "extra" and must not be taken for the manifest's
// own list, so a reader that matches key names without regard to depth would fail here. The paths
// stand as "b", "a" so that sorting would show.
TEST(ParseManifest, KeepsEntriesInOrderAndIgnoresUnknownKeys) {
    const Manifest manifest = parse_manifest(
        R"({"version":3,"base_url":"https://cdn.example/q/",)"
        R"("files":[{"path":"b","x":[1,{"y":2}]},{"path":"a"}],"extra":{"files":[{"path":"no"}]}})");
    EXPECT_EQ(manifest.base_url(), "https://cdn.example/q/");
    ASSERT_EQ(manifest.size(), 2u);
    EXPECT_EQ(manifest.entry(0).path, "b");
    EXPECT_EQ(manifest.entry(1).path, "a");
}

// A later value replaces the earlier one whole, with its faults and its share of the sum. The 5 in
// the first "files" would be refused if that list counted. Size "7" replaces 1, so the total is 7
// and not 8, and the null takes back the digest "AB" that was already read.
TEST(ParseManifest, TakesTheLastValueOfAKeyGivenTwice) {
    const Manifest manifest =
        parse_manifest(R"({"base_url":"https://old/","files":[{"path":"gone"},5],"base_url":"https://new/",)"
                       R"("files":[{"path":"x","size":1,"path":"y","size":"7","sha1":"AB","sha1":null}]})");
    EXPECT_EQ(manifest.base_url(), "https://new/");
    ASSERT_EQ(manifest.size(), 1u);
    const ManifestEntry entry = manifest.entry(0);
    EXPECT_EQ(entry.path, "y");
    EXPECT_EQ(entry.size, 7);
    EXPECT_EQ(entry.sha1, std::nullopt);
    EXPECT_EQ(manifest.total_bytes, 7);
}

TEST(ParseManifest, ReadsWhatALauncherReleaseSaysOfItself) {
    const struct {
        const char* launcher; // the value of "launcher"
        // Two kinds of nothing are told apart: std::nullopt means that the manifest has no
        // launcher part at all, nullptr that the part is there but the key holds JSON null or is
        // missing. An empty object is thus still a launcher release.
        std::optional<nlohmann::json> platform, version;
    } cases[] = {
        {R"({"platform":"windows-x86_64","version":"2.7.0"})", "windows-x86_64", "2.7.0"},
        {R"({"version":"2.7.0","other":{"a":[1]},"platform":"linux-x86_64"})", "linux-x86_64", "2.7.0"},
        {R"({"platform":["windows-x86_64"]})", nlohmann::json::array({nullptr}), nullptr}, // in short
        {R"({})", nullptr, nullptr},
        {R"("windows-x86_64")", std::nullopt, std::nullopt}, // no object: no launcher release
        {R"([{"platform":"x"}])", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.launcher);
        const Manifest manifest = parse_manifest(R"({"base_url":"https://x/","launcher":)" +
                                                 std::string(c.launcher) + R"(,"files":[{"path":"a"}]})");
        // Has to be an ASSERT: the lines below dereference the expected values, which are empty
        // when no launcher is expected. Platform and version are empty together in the table, so
        // checking one covers both.
        ASSERT_EQ(manifest.launcher.has_value(), c.platform.has_value());
        if (manifest.launcher) {
            EXPECT_EQ(manifest.launcher->platform, *c.platform);
            EXPECT_EQ(manifest.launcher->version, *c.version);
        }
        EXPECT_EQ(manifest.entry(0).path, "a");
    }
    EXPECT_FALSE(parse_manifest(R"({"base_url":"https://x/","files":[{"path":"a"}]})").launcher);
}

// With 100000 levels of nesting, a reader that calls itself once per level could run out of stack.
// The deep value stands both inside a file entry and at the top level, because each place has to
// be skipped. Under a key that is used, the message shortens the value to [...] instead of
// printing it.
TEST(ParseManifest, PassesOverDeepValuesOfIgnoredKeysAndTellsTheirShape) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const Manifest manifest = parse_manifest(R"({"base_url":"https://x/","files":[{"path":"a","x":)" + deep +
                                             R"(}],"y":)" + deep + "}");
    EXPECT_EQ(manifest.entry(0).path, "a");
    EXPECT_THAT([&] { parse_manifest(R"({"base_url":)" + deep + R"(,"files":[{"path":"a"}]})").base_url(); },
                ThrowsMessage<std::runtime_error>(StrEq("Klíč 'base_url' v manifestu není text: [...]")));
}

// The path keeps its leading slash and the digest its upper case: nothing is normalized at this
// stage.
TEST(ManifestEntry, ReadsPathSizeAndDigest) {
    const ManifestEntry entry =
        parse_manifest(
            R"({"base_url":"https://x/","files":[{"path":"/Data/a.dat","size":"12","sha1":"ABCDEF"}]})")
            .entry(0);
    EXPECT_EQ(entry.path, "/Data/a.dat");
    EXPECT_EQ(entry.size, 12);
    EXPECT_EQ(entry.sha1, "ABCDEF");

    // Null, an empty text, 0 and an empty array all count as no digest given. Any other text is
    // kept as it is, even " x ", so its length and characters are not checked here.
    const struct {
        const char* entry;
        bool has_digest;
    } digests[] = {
        {R"({"path":"a"})", false},           {R"({"path":"a","sha1":null})", false},
        {R"({"path":"a","sha1":""})", false}, {R"({"path":"a","sha1":0})", false},
        {R"({"path":"a","sha1":[]})", false}, {R"({"path":"a","sha1":" x "})", true},
    };
    for (const auto& c : digests) {
        SCOPED_TRACE(c.entry);
        const Manifest manifest =
            parse_manifest(std::string(R"({"base_url":"https://x/","files":[)") + c.entry + "]}");
        EXPECT_EQ(manifest.entry(0).sha1.has_value(), c.has_digest);
    }
}

// One bad entry does not spoil the manifest. The message about a digest names the entry's path
// even when "sha1" comes before "path" in the text, so the two can be judged only once both are
// known.
TEST(ManifestEntry, RefusesAMissingPathAndADigestThatIsNoTextAtItsTurn) {
    const struct {
        const char* entry;
        const char* text;
    } cases[] = {
        {R"({"size":1})", "Položka manifestu nemá klíč 'path'"},
        {R"({"path":null})", "Klíč 'path' v položce manifestu není text: null"},
        {R"({"path":5})", "Klíč 'path' v položce manifestu není text: 5"},
        {R"({"path":2.5})", "Klíč 'path' v položce manifestu není text: 2.5"},
        {R"({"path":["a"]})", "Klíč 'path' v položce manifestu není text: [...]"},
        {R"({"path":{}})", "Klíč 'path' v položce manifestu není text: {}"},
        {R"({"path":"a","sha1":5})", "Klíč 'sha1' položky a není text: 5"},
        {R"({"sha1":true,"path":"b"})", "Klíč 'sha1' položky b není text: true"},
        {R"({"path":"a","sha1":[1]})", "Klíč 'sha1' položky a není text: [...]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // The manifest itself is read; the entry fails when its turn comes, after those before it.
        const Manifest manifest = parse_manifest(
            std::string(R"({"base_url":"https://x/","files":[{"path":"first"},)") + c.entry + "]}");
        EXPECT_EQ(manifest.entry(0).path, "first");
        // path() answers with nothing where entry() throws, and it does so even when the path
        // itself is good and the digest is at fault.
        EXPECT_EQ(manifest.path(1), std::nullopt);
        EXPECT_THAT([&] { manifest.entry(1); }, ThrowsMessage<std::runtime_error>(StrEq(c.text)));
    }
}

// These values are not text but are not empty either, so parsing lets them through; false and ""
// are already refused by parse_manifest as a missing key.
TEST(ManifestBaseUrl, IsRefusedAtItsUseWhenItIsNoText) {
    for (const char* base : {"5", "true", R"(["https://h/"])", R"({"a":1})"}) {
        SCOPED_TRACE(base);
        const Manifest manifest =
            parse_manifest(std::string(R"({"base_url":)") + base + R"(,"files":[{"path":"a"}]})");
        EXPECT_THAT([&] { manifest.base_url(); },
                    ThrowsMessage<std::runtime_error>(HasSubstr("Klíč 'base_url' v manifestu není text")));
    }
}

} // namespace

namespace {

// Forty characters, because an entry of "removed" is refused with any other length tried here,
// unlike the digest of a listed file.
const std::string DIGEST(40, 'b');

// Both lists are optional and are checked while the manifest is parsed, so a fault in them refuses
// the whole document instead of waiting for its turn as a file entry does.
TEST(ParseManifest, ReadsMirrorsAndRemovedFilesAndRefusesThemMalformed) {
    const Manifest manifest = parse_manifest(
        R"({"base_url":"https://x/","files":[{"path":"a"}],"mirrors":["https://m1/q/","http://m2/"],)"
        R"("removed":[{"path":"old.dat","sha1":")" +
        DIGEST + R"("},{"sha1":")" + DIGEST + R"(","path":"b/c"}]})");
    EXPECT_THAT(manifest.mirrors, ElementsAre("https://m1/q/", "http://m2/"));
    EXPECT_THAT(manifest.removed, ElementsAre(RemovedFile{"old.dat", DIGEST}, RemovedFile{"b/c", DIGEST}));
    const Manifest plain = parse_manifest(R"({"base_url":"https://x/","files":[{"path":"a"}]})");
    EXPECT_TRUE(plain.mirrors.empty());
    EXPECT_TRUE(plain.removed.empty());
    // Upper case is accepted for a removed file's digest and comes back unchanged.
    const std::string upper(40, 'B');
    // Null stands for an empty list. The last value also wins inside an entry: path 5 followed by
    // "x" is taken, while the table of refusals below has the reverse, "a" followed by 5. An
    // unknown key with a plain value, such as "n":1, does no harm.
    const struct {
        std::string keys;
        std::vector<std::string> mirrors;
        std::vector<RemovedFile> removed;
    } taken[] = {
        {R"("mirrors":null,"removed":null)", {}, {}},
        // A key given twice counts with its last value, even after a first one that was refused.
        {R"("mirrors":["ftp://m/"],"mirrors":["http://n/"])", {"http://n/"}, {}},
        {R"("removed":[7],"removed":[{"path":"x","sha1":")" + DIGEST + R"("}])", {}, {{"x", DIGEST}}},
        {R"("removed":[{"path":"x","sha1":")" + DIGEST + R"("}],"removed":[])", {}, {}},
        {R"("removed":[{"path":5,"path":"x","n":1,"sha1":")" + upper + R"("}])", {}, {{"x", upper}}},
    };
    for (const auto& c : taken) {
        SCOPED_TRACE(c.keys);
        const Manifest read =
            parse_manifest(R"({"base_url":"https://x/","files":[{"path":"a"}],)" + c.keys + "}");
        EXPECT_EQ(read.mirrors, c.mirrors);
        // Copied through its iterators, so the comparison does not depend on the container type of
        // `removed`.
        EXPECT_EQ(std::vector<RemovedFile>(read.removed.begin(), read.removed.end()), c.removed);
    }

    // An array under an unknown key makes an entry of "removed" refused, be it this deep one or
    // just [1], although its path and digest are good. A file entry with such a key is accepted.
    const std::string deep = std::string(1000, '[') + std::string(1000, ']');
    const struct {
        std::string keys;
        // The end of the message shows the refused value in short: plain values in full, filled
        // arrays and objects as [...] and {...}, empty ones as [] and {}. That is how the last
        // case proves which failure is told: {...} is the first entry, whereas the second would
        // show 7.
        const char* text;
    } cases[] = {
        {R"("mirrors":"https://m/")", "Klíč 'mirrors' v manifestu není pole adres"},
        {R"("mirrors":["ftp://m/"])", "Klíč 'mirrors' v manifestu neuvádí adresu http(s): \"ftp://m/\""},
        {R"("mirrors":[5])", "neuvádí adresu http(s): 5"},
        {R"("mirrors":[["https://m/"]])", "neuvádí adresu http(s): [...]"},
        {R"("removed":{"path":"a"})", "Klíč 'removed' v manifestu není pole"},
        {R"("removed":[{"path":"a"}])", "nemá text 'path' a 40místné 'sha1'"},
        {R"("removed":[{"path":"a","sha1":"abc"}])", "nemá text 'path' a 40místné 'sha1'"},
        {R"("removed":[{"path":5,"sha1":")" + DIGEST + R"("}])", "nemá text 'path' a 40místné 'sha1'"},
        {R"("removed":[{"path":"a","sha1":")" + DIGEST + R"(","x":)" + deep + "}]", "nemá text 'path'"},
        {R"("mirrors":{"a":1})", "Klíč 'mirrors' v manifestu není pole adres: {...}"},
        {R"("mirrors":[[]])", "neuvádí adresu http(s): []"},
        {R"("mirrors":["https://m/",{"a":"https://n/"}])", "neuvádí adresu http(s): {...}"},
        {R"("removed":"old.dat")", "Klíč 'removed' v manifestu není pole: \"old.dat\""},
        {R"("removed":[5])", "Položka pole 'removed' v manifestu nemá text 'path' a 40místné 'sha1': 5"},
        {R"("removed":[[]])", "nemá text 'path' a 40místné 'sha1': []"},
        {R"("removed":[{}])", "nemá text 'path' a 40místné 'sha1': {}"},
        {R"("removed":[{"path":"a","sha1":")" + DIGEST + R"(","x":[1]}])", "40místné 'sha1': {...}"},
        {R"("removed":[{"path":"a","path":5,"sha1":")" + DIGEST + R"("}])", "40místné 'sha1': {...}"},
        // The first failure of the list is told.
        {R"("removed":[{"path":"a","sha1":"abc"},7])", "40místné 'sha1': {...}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        EXPECT_THAT(
            [&] { parse_manifest(R"({"base_url":"https://x/","files":[{"path":"a"}],)" + c.keys + "}"); },
            ThrowsMessage<std::runtime_error>(HasSubstr(c.text)));
    }
}

} // namespace
