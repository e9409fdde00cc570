// The qel_manifest program, run as the operator runs it.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "manifest/chunker.h"
#include "manifest/manifest.h"
#include "manifest/manifest_reader.h"
#include "support/game_fixtures.h"
#include "support/process.h"
#include "support/published_game.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// An address that ends up as text in the manifest. The tests that really download give the test
// server's address instead.
const std::string BASE = "https://cdn.example.cz/qel/";

// Puts the program's path before the arguments, which are taken by value so that the caller's list
// stays unchanged.
ProcessResult qel_manifest(std::vector<std::string> args) {
    args.insert(args.begin(), QEL_MANIFEST_PATH);
    return run_process(args);
}

class QelManifest : public ::testing::Test {
protected:
    // qel_manifest describes the tree, which the test server then serves with it; qel_sync makes the same
    // tree of it. `in_manifest`: a text the manifest must hold.
    void expect_a_launcher_brings_the_tree(const std::string& in_manifest) {
        // A proxy set in the environment would otherwise come between qel_sync and the test
        // server.
        clear_proxy_variables();
        TestServer server;
        // Without -o the manifest goes to standard output, from where it is served unchanged.
        const ProcessResult made = qel_manifest({"--base-url", server.url("/files/"), tree.string()});
        // A failed ASSERT leaves this function but not the test that called it, so a test should
        // call it as its last step.
        ASSERT_EQ(made.exit_status, 0) << made.err;
        ASSERT_THAT(made.out, HasSubstr(in_manifest));
        server.serve(MANIFEST_PATH, made.out);
        for (const std::string& file : files_below(tree))
            server.serve("/files/" + file, read_file(tree / file));

        const fs::path game = dir / "game";
        const ProcessResult synced = run_process(qel_sync_command(server, game));
        ASSERT_EQ(synced.exit_status, 0) << synced.out << synced.err;
        // Comparing the two lists first also finds files that should not be there; the loop after
        // it compares the contents.
        EXPECT_EQ(files_below(game), files_below(tree));
        for (const std::string& file : files_below(tree))
            EXPECT_EQ(read_file(game / file), read_file(tree / file));
    }

    // `tree` is built from `dir`, and members are initialized in the order they are declared, so
    // `dir` must stay first. `tree` is just a path here: the folder exists once a test writes into
    // it.
    TempDir dir;
    fs::path tree = dir / "tree";
};

// Files are sorted by their bytes, so capitals come before small letters: "A.txt", "Data/...",
// "link to b", "qel". Paths use "/" and keep blanks and Czech letters as they are.
TEST_F(QelManifest, ListsEveryFileSortedWithSizeAndDigest) {
    write_file(tree / "qel", "#!/bin/sh\n");
    write_file(tree / "Data" / "mapy a města" / "Žďár.map", "map");
    write_file(tree / "Data" / "b.dat", "");
    write_file(tree / "A.txt", "abc");
    // A manifest lists files alone, so a folder without any leaves no trace in it.
    fs::create_directories(tree / "empty folder");
    // A link to a file within the tree is listed as a file of its own, with the size and digest of
    // its target.
    fs::create_symlink("Data/b.dat", tree / "link to b");

    const ProcessResult result = qel_manifest({"--base-url", BASE, "--sequence", "7", tree.string()});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const json expected = {
        {"base_url", BASE},
        {"sequence", 7},
        {"files",
         {{{"path", "A.txt"}, {"size", 3}, {"sha1", "a9993e364706816aba3e25717850c26c9cd0d89d"}},
          {{"path", "Data/b.dat"}, {"size", 0}, {"sha1", "da39a3ee5e6b4b0d3255bfef95601890afd80709"}},
          {{"path", "Data/mapy a města/Žďár.map"},
           {"size", 3},
           {"sha1", "37745ed7a0f005fb14522c5cc7c1ba3d9e0df579"}},
          {{"path", "link to b"}, {"size", 0}, {"sha1", "da39a3ee5e6b4b0d3255bfef95601890afd80709"}},
          {{"path", "qel"}, {"size", 10}, {"sha1", "bd971bec88149956458a10fc9c5ecb3eb99dd452"}}}}};
    // Parsed objects compare equal whatever the order of their keys, while arrays must match in
    // order. This checks the sorting of the files, but not the layout of the text.
    EXPECT_EQ(json::parse(result.out), expected);
    EXPECT_FALSE(result.out.starts_with("\xEF\xBB\xBF"));
    // The summary goes to the error stream, which keeps standard output pure JSON. The sizes are 3
    // + 0 + 3 + 0 + 10 = 16 bytes.
    EXPECT_EQ(result.err,
              "qel_manifest: souborů: 5 (16.0 B), se seznamem kousků: 0, vydání: 7, platí do: nikdy\n");
    // The sequence is given here because its default is the current time, which could differ
    // between the two runs.
    EXPECT_EQ(qel_manifest({"--base-url", BASE, "--sequence", "7", tree.string()}).out,
              result.out); // the same bytes each time

    // The launcher's own reader must accept the text and arrive at the same totals.
    const Manifest manifest = parse_manifest(result.out);
    EXPECT_EQ(manifest.size(), 5u);
    EXPECT_EQ(manifest.total_bytes, 16);
}

// The output file holds either the old manifest or the complete new one. A run that fails leaves
// the old one in place and ends with status 1.
TEST_F(QelManifest, WritesTheOutputFileInOneStep) {
    write_file(tree / "a", "a");
    const fs::path out = dir / "manifest.json";
    write_file(out, "old manifest");

    const ProcessResult result = qel_manifest({"--base-url", BASE, "-o", out.string(), tree.string()});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_THAT(result.out, IsEmpty());
    EXPECT_EQ(json::parse(read_file(out))["files"][0]["path"], "a");
    struct stat status {};
    ASSERT_EQ(::stat(out.c_str(), &status), 0);
    EXPECT_NE(status.st_mode & S_IROTH, 0u); // a web server must be able to read it

    fs::remove(tree / "a"); // now there is nothing to list: the old manifest must stay as it was
    // The first run replaced the text, so it is put back to make any change by the failing run
    // visible.
    write_file(out, "old manifest");
    EXPECT_EQ(qel_manifest({"--base-url", BASE, "-o", out.string(), tree.string()}).exit_status, 1);
    EXPECT_EQ(read_file(out), "old manifest");
    // Neither the run that succeeded nor the one that failed may leave a temporary file beside the
    // output.
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(dir.path()))
        left.push_back(item.path().filename().string());
    EXPECT_THAT(left, ::testing::UnorderedElementsAre("tree", "manifest.json"));
}

// An operator may keep the manifest inside the game folder. Listing it would give a digest that
// the run itself makes wrong by writing the file, so the output and its signatures are skipped,
// and each is reported.
TEST_F(QelManifest, LeavesOutItsOwnOutputAndItsSignaturesWhenTheyLieInTheTree) {
    write_file(tree / "a", "a");
    // The same name in another folder is not the output file, so this one has to be listed.
    write_file(tree / "Data" / "manifest.json", "a game's own file of that name");
    write_file(tree / "manifest.json", "the last manifest");
    write_file(tree / "manifest.json.minisig", "its signature");
    write_file(tree / "manifest.json.6C31402AA995524.minisig", "its signature by key id");
    write_file(tree / "other.minisig", "a game's own signature");
    const std::string out = (tree / "manifest.json").string();

    // The output is recognized as a file and not by the spelling of its path:
    // "Data/../manifest.json" leads to the same place.
    for (const std::string& given : {out, (tree / "Data" / ".." / "manifest.json").string()}) {
        SCOPED_TRACE(given);
        const ProcessResult result =
            qel_manifest({"--base-url", BASE, "--sequence", "3", "-o", given, tree.string()});
        ASSERT_EQ(result.exit_status, 0) << result.err;
        const json written = json::parse(read_file(out));
        std::vector<std::string> listed;
        for (const auto& entry : written["files"])
            listed.push_back(entry["path"]);
        EXPECT_THAT(listed, ::testing::ElementsAre("Data/manifest.json", "a", "other.minisig"));
        // The notes follow the sorted order too, where "6" comes before "m". The files left hold
        // 30 + 1 + 22 = 53 bytes.
        EXPECT_EQ(result.err,
                  "qel_manifest: vynechávám manifest.json: je to výstupní soubor\n"
                  "qel_manifest: vynechávám manifest.json.6C31402AA995524.minisig: je to podpis výstupního "
                  "souboru\n"
                  "qel_manifest: vynechávám manifest.json.minisig: je to podpis výstupního souboru\n"
                  "qel_manifest: souborů: 3 (53.0 B), se seznamem kousků: 0, vydání: 3, platí do: nikdy\n");
    }

    // Written elsewhere, a file of that name in the tree is the game's.
    const ProcessResult elsewhere =
        qel_manifest({"--base-url", BASE, "-o", (dir / "manifest.json").string(), tree.string()});
    ASSERT_EQ(elsewhere.exit_status, 0) << elsewhere.err;
    // With the output outside the tree all six files count, including the three skipped above.
    EXPECT_EQ(json::parse(read_file(dir / "manifest.json"))["files"].size(), 6u);
    EXPECT_THAT(elsewhere.err, ::testing::Not(HasSubstr("vynechávám")));

    // A tree of nothing but the manifest and its signature has nothing to publish.
    fs::remove_all(tree);
    // Both files are skipped, which leaves none to list. That is the error of an empty folder, and
    // the manifest already there must keep its content.
    write_file(tree / "manifest.json", "x");
    write_file(tree / "manifest.json.minisig", "x");
    const ProcessResult nothing = qel_manifest({"--base-url", BASE, "-o", out, tree.string()});
    EXPECT_EQ(nothing.exit_status, 1);
    EXPECT_THAT(nothing.err, HasSubstr("Ve složce hry není žádný soubor"));
    EXPECT_EQ(read_file(tree / "manifest.json"), "x");
}

// The summary lets an operator check a release at a glance: how many files, their size, how many
// have chunk lists, the number and the expiry.
TEST_F(QelManifest, SaysWhatTheManifestHolds) {
    // Over the threshold by 1.5 MiB, so this file gets a chunk list. The ten bytes of "qel" do
    // not, and are lost in the rounding to 5.5 MB.
    write_file(tree / "Data" / "big.dat", test_content(CHUNKED_FILE_SIZE + 1536 * 1024, 7));
    write_file(tree / "qel", "#!/bin/sh\n");
    const ProcessResult result = qel_manifest(
        {"--base-url", BASE, "--sequence", "42", "--expires", "2099-01-31T00:00:00+01:00", tree.string()});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    // The expiry is shown in UTC: midnight on 31 January at +01:00 is 23:00 on 30 January.
    EXPECT_EQ(result.err, "qel_manifest: souborů: 2 (5.5 MB), se seznamem kousků: 1, vydání: 42, platí do: "
                          "30. 1. 2099 23:00:00 UTC\n");
}

// Each case is a tree that could be listed in part but that a launcher could not recreate. The
// program must refuse it as a whole, with status 1 and a reason, and write no manifest.
TEST_F(QelManifest, RefusesATreeTheLauncherCouldNotTake) {
    // The long name has 251 bytes: with ".part" added it would be 256, one more than the 255 that
    // common Linux file systems allow. That is where the 250 in the message comes from.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* message;
    } cases[] = {
        {"no files at all", [](const fs::path& t) { fs::create_directories(t / "sub"); }, "žádný soubor"},
        {"a .part file, a download's temporary left in the tree",
         [](const fs::path& t) { write_file(t / "Data" / "x.dat.part", "x"); },
         "dočasný soubor spouštěče z nedokončeného stahování; před zveřejněním ho smaž: "},
        {"a .PART file, a temporary on Windows", [](const fs::path& t) { write_file(t / "x.dat.PART", "x"); },
         "dočasný soubor spouštěče"},
        {"a .part folder", [](const fs::path& t) { write_file(t / "a.PART" / "x", "x"); }, ".part"},
        {"a name too long for a download's temporary",
         [](const fs::path& t) { write_file(t / std::string(251, 'n'), "x"); }, "250"},
        {"a backslash in a name", [](const fs::path& t) { write_file(t / "a\\b", "x"); }, "Windows"},
        {"a colon in a name", [](const fs::path& t) { write_file(t / "c:d", "x"); }, "Windows"},
        {"a name of dots and blanks", [](const fs::path& t) { write_file(t / "d" / ".. ", "x"); }, "Windows"},
        {"a name that is not UTF-8", [](const fs::path& t) { write_file(t / "\xE8\xE1st", "x"); }, "UTF-8"},
        {"a link leading outside",
         [](const fs::path& t) {
             // An ordinary file is there as well, so the run cannot fail merely because the folder
             // is empty.
             write_file(t / "a", "a");
             fs::create_symlink("/etc/hostname", t / "host");
         },
         "mimo složku"},
        {"a link leading outside through ..",
         [](const fs::path& t) {
             write_file(t / "a", "a");
             // The target really exists beside the tree, so the refusal is for where the link
             // leads and not for a broken link.
             write_file(t.parent_path() / "secret", "s");
             fs::create_symlink("../secret", t / "s");
         },
         "mimo složku"},
        {"a broken link",
         [](const fs::path& t) {
             write_file(t / "a", "a");
             fs::create_symlink("missing", t / "b");
         },
         "nikam"},
        {"a link in a loop",
         [](const fs::path& t) {
             write_file(t / "sub" / "a", "a");
             // "up" leads from "sub" back to the tree, so a walk that followed it would go through
             // sub/up/sub/up without end.
             fs::create_directory_symlink("..", t / "sub" / "up");
         },
         "kruhu"},
        {"a named pipe",
         [](const fs::path& t) {
             // The folder must exist before the pipe can be made in it. Opening a pipe to read
             // waits for a writer, so the program has to look at the kind of file before it reads.
             fs::create_directories(t);
             ::mkfifo((t / "pipe").c_str(), 0644);
         },
         "Není obyčejný soubor"},
        {"a folder that does not exist", [](const fs::path&) {}, "neexistuje"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case begins with no tree at all. The last one relies on this: it makes nothing and
        // expects the folder to be reported as missing. "secret" lies outside the tree and is
        // removed separately.
        fs::remove_all(dir / "tree");
        fs::remove(dir / "secret");
        c.make(tree);
        const ProcessResult result =
            qel_manifest({"--base-url", BASE, "-o", (dir / "out.json").string(), tree.string()});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_THAT(result.err, HasSubstr(c.message));
        // The output must not appear even for a moment's mistake such as an empty or half-written
        // file left behind.
        EXPECT_FALSE(fs::exists(dir / "out.json"));
    }
}

// Leaving the file out would publish a manifest that silently lacks part of the game. The run has
// to fail and name the file, although "a" can be read.
TEST_F(QelManifest, AnUnreadableFileIsAnErrorNotAGap) {
    write_file(tree / "a", "a");
    write_file(tree / "locked", "x");
    fs::permissions(tree / "locked", fs::perms::none);
    std::vector<std::string> command = {QEL_MANIFEST_PATH, "--base-url", BASE, tree.string()};
    if (::geteuid() == 0) {
        // Root reads every file: run the tool as an ordinary user, who can read all but "locked".
        if (!fs::exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "running as root without setpriv to drop the rights";
        // Changes the user and the group and drops the extra groups, so no right of root's remains
        // through a group.
        const std::vector<std::string> as_user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                                  "--clear-groups"};
        // The build folder may be closed to other users. Asking for the help text first tells that
        // apart from the failure this test is about.
        std::vector<std::string> probe = as_user;
        probe.insert(probe.end(), {QEL_MANIFEST_PATH, "--help"});
        if (run_process(probe).exit_status != 0)
            GTEST_SKIP() << "an ordinary user cannot run the tool from this build folder";
        // The temporary folder gets the right to pass through for everybody, but not to list it.
        // That is enough, as the command names the tree by its full path.
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        // The prefix goes before the program, which setpriv then starts as the ordinary user.
        command.insert(command.begin(), as_user.begin(), as_user.end());
    }
    const ProcessResult result = run_process(command);
    EXPECT_EQ(result.exit_status, 1);
    // The operator's words, not the advice the launcher gives a player.
    EXPECT_THAT(result.err,
                ::testing::MatchesRegex("qel_manifest: Soubor nelze přečíst \\(.+\\): .*/locked\n"));
    // Nothing is printed as a manifest, so a script that redirects the output cannot publish a
    // part of one.
    EXPECT_THAT(result.out, IsEmpty());
}

// Status 2 means the command line was wrong and status 1 that the work failed, so a script can
// tell them apart.
TEST_F(QelManifest, RefusesAWrongCommandLineWithStatusTwo) {
    // The tree is a good one, so a refusal can come from the arguments alone.
    write_file(tree / "a", "a");
    // Among the values refused are a sequence beyond 64 bits (twenty nines), a day that February
    // does not have, a time without seconds and zone, and a value given to a switch that takes
    // none.
    const std::vector<std::vector<std::string>> cases = {
        {tree.string()},
        {"--base-url", "ftp://h/q/", tree.string()},
        {"--base-url", "cdn/q", tree.string()},
        {"--base-url", BASE},
        {"--base-url", BASE, tree.string(), "second"},
        {"--base-url", BASE, "--bogus", tree.string()},
        {"--base-url", BASE, "-o"},
        {"--base-url"},
        {"--base-url", BASE, "--sequence", "0", tree.string()},
        {"--base-url", BASE, "--sequence", "-3", tree.string()},
        {"--base-url", BASE, "--sequence", "1.5", tree.string()},
        {"--base-url", BASE, "--sequence", "99999999999999999999", tree.string()},
        {"--base-url", BASE, "--expires", "2030-02-30T00:00:00Z", tree.string()},
        {"--base-url", BASE, "--expires", "2030-01-01 00:00", tree.string()},
        {"--base-url", BASE, "--expires", "2001-01-01T00:00:00Z", tree.string()}, // already past
        {"--base-url", BASE, "--no-chunks=yes", tree.string()},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProcessResult result = qel_manifest(args);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_THAT(result.err, HasSubstr("qel_manifest: "));
        EXPECT_THAT(result.out, IsEmpty());
    }
    // Help that was asked for is not an error: it goes to standard output, with status 0.
    const ProcessResult help = qel_manifest({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_THAT(help.out, HasSubstr("--base-url URL"));
}

TEST_F(QelManifest, WritesTheReleasesSequenceAndExpiryBetweenTheAddressAndTheFiles) {
    write_file(tree / "a", "a");
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // The clock is read before and after the run, and the sequence must lie between the two. Both
    // bounds are included because whole seconds are counted and the run may begin and end within
    // one.
    const auto before = now();
    const ProcessResult by_default = qel_manifest({"--base-url", BASE, tree.string()});
    const auto after = now();
    ASSERT_EQ(by_default.exit_status, 0) << by_default.err;
    // The current time, so that every publication's number is higher than the last without any state.
    const auto sequence = json::parse(by_default.out)["sequence"].get<std::int64_t>();
    EXPECT_GE(sequence, before);
    EXPECT_LE(sequence, after);
    EXPECT_FALSE(json::parse(by_default.out).contains("expires"));

    const ProcessResult given = qel_manifest(
        {"--base-url", BASE, "--sequence", "42", "--expires", "2099-01-31T00:00:00+01:00", tree.string()});
    ASSERT_EQ(given.exit_status, 0) << given.err;
    // Compares the text itself, since parsing with `json` loses the order of the keys. The expiry
    // stands as it was given, with its offset, although the summary shows it in UTC.
    EXPECT_THAT(given.out,
                ::testing::StartsWith("{\n  \"base_url\": \"" + BASE +
                                      "\",\n  \"sequence\": 42,\n"
                                      "  \"expires\": \"2099-01-31T00:00:00+01:00\",\n  \"files\": ["));
}

TEST_F(QelManifest, TakesItsOptionsAsQelSyncDoes) {
    // --output=FILE, "--" before a folder that looks like an option, "-" for standard output.
    write_file(dir / "-game" / "a", "a");
    // "-game" is a relative path, so the program must run from the folder that holds it.
    const ScopedWorkingFolder in_dir(dir.path());
    const fs::path out = dir / "out.json";
    ProcessResult result = qel_manifest({"--base-url=" + BASE, "--output=" + out.string(), "--", "-game"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(json::parse(read_file(out))["files"][0]["path"], "a");

    // A full path begins with "/" and cannot be mistaken for an option, so no "--" is needed.
    result = qel_manifest({"--base-url", BASE, "-o", "-", (dir / "-game").string()});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(json::parse(result.out)["files"][0]["path"], "a");
    // The program runs in `dir`, so a file made by taking "-" as a name would be found here.
    EXPECT_FALSE(fs::exists(dir / "-")); // no file named "-" is written
}

// Covers what a path or a size can spoil on the way: a blank and a Czech letter in an address, an
// empty file, and one that ends 5 bytes past a whole MiB.
TEST_F(QelManifest, ALauncherBringsAFolderToTheSameTree) {
    write_file(tree / "qel", "#!/bin/sh\necho game\n");
    write_file(tree / "Data" / "a b" / "č.dat", std::string(3 * 1024 * 1024 + 5, 'x'));
    write_file(tree / "Data" / "empty", "");
    expect_a_launcher_brings_the_tree({});
}

TEST_F(QelManifest, ListsTheChunksOfEachBigFileAfterItsDigest) {
    const std::string big = test_content(9 * 1024 * 1024, 3);
    // Exactly at the threshold, where a chunk list is already due; "smaller.dat" is one byte below
    // it and gets none.
    const std::string threshold = test_content(CHUNKED_FILE_SIZE, 4);
    write_file(tree / "Data" / "big.dat", big);
    write_file(tree / "Data" / "threshold.dat", threshold);
    write_file(tree / "Data" / "smaller.dat", test_content(CHUNKED_FILE_SIZE - 1, 5));
    write_file(tree / "qel", "#!/bin/sh\n");

    const ProcessResult result = qel_manifest({"--base-url", BASE, tree.string()});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    // The ordinary `json` sorts its keys. This type keeps them as written, which the check of
    // their order below needs.
    const nlohmann::ordered_json manifest = nlohmann::ordered_json::parse(result.out);
    const auto& files = manifest["files"];
    ASSERT_EQ(files.size(), 4u);
    // Indexes into the sorted list: big.dat, smaller.dat, threshold.dat, qel. The contents are
    // held by reference, so the megabytes are not copied.
    const struct {
        std::size_t index;
        const std::string& content;
    } chunked[] = {{0, big}, {2, threshold}};
    for (const auto& file : chunked) {
        const auto& entry = files[file.index];
        SCOPED_TRACE(entry["path"].get<std::string>());
        std::vector<std::string> keys;
        for (const auto& item : entry.items())
            keys.push_back(item.key());
        EXPECT_THAT(keys, ::testing::ElementsAre("path", "size", "sha1", "chunks"));
        const auto& chunks = entry["chunks"];
        EXPECT_EQ(chunks["rule"], "gear-1");
        EXPECT_EQ(chunks["min"], 262144);
        EXPECT_EQ(chunks["avg"], 1048576);
        EXPECT_EQ(chunks["max"], 4194304);
        std::vector<std::uint32_t> lengths;
        // `at` is where the current chunk begins. The chunks must follow each other without gaps,
        // so each digest is checked on the bytes from `at` on.
        std::size_t at = 0;
        for (const auto& item : chunks["list"]) {
            const std::string text = item.get<std::string>();
            EXPECT_THAT(text, ::testing::MatchesRegex("[1-9][0-9]*:[0-9a-f]{40}"));
            const std::size_t length = std::stoul(text.substr(0, text.find(':')));
            // Stops at a length that reaches past the end, which substr would quietly cut short.
            ASSERT_LE(at + length, file.content.size());
            EXPECT_EQ(text.substr(text.find(':') + 1), sha1_of(file.content.substr(at, length)));
            lengths.push_back(static_cast<std::uint32_t>(length));
            at += length;
        }
        EXPECT_EQ(at, file.content.size()); // the lengths add up to the file
        // The cuts must be those the shared chunker makes with its default limits, not just any
        // cuts that add up.
        EXPECT_EQ(lengths, chunk_lengths(file.content, DEFAULT_CHUNKING));
        EXPECT_EQ(entry["sha1"], sha1_of(file.content));
    }
    EXPECT_EQ(chunked[0].content.size() / (1024 * 1024), 9u);
    // A chunk has at most 4 MiB, so 9 MiB need at least three.
    EXPECT_GE(files[0]["chunks"]["list"].size(), 3u);
    EXPECT_EQ(files[1]["path"], "Data/smaller.dat");
    EXPECT_FALSE(files[1].contains("chunks"));
    EXPECT_FALSE(files[3].contains("chunks"));
    // One chunk a line: about 60 bytes for each MiB listed.
    EXPECT_THAT(result.out,
                HasSubstr("\n          \"" + files[0]["chunks"]["list"][0].get<std::string>() + "\",\n"));

    // A launcher reads it as it reads a manifest without chunks.
    const Manifest parsed = parse_manifest(result.out);
    // The reader accepts the chunk lists, and they do not change the total: the sizes of the four
    // files, where the last 10 bytes are "qel".
    EXPECT_EQ(parsed.size(), 4u);
    EXPECT_EQ(parsed.total_bytes,
              static_cast<std::int64_t>(big.size() + threshold.size() + CHUNKED_FILE_SIZE - 1 + 10));

    // Turning the lists off must leave the rest as it was: the same digests, and just path, size
    // and digest for each file.
    const ProcessResult without = qel_manifest({"--base-url", BASE, "--no-chunks", tree.string()});
    ASSERT_EQ(without.exit_status, 0) << without.err;
    EXPECT_THAT(without.out, ::testing::Not(HasSubstr("chunks")));
    const json plain = json::parse(without.out);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(plain["files"][i]["sha1"], files[i]["sha1"]);
        EXPECT_EQ(plain["files"][i].size(), 3u);
    }
}

// The file is a little over the threshold, and the text asked for proves that the manifest really
// has a chunk list. Without that, this would only repeat the test of a plain manifest.
TEST_F(QelManifest, ALauncherBringsAFolderWithChunkListsToTheSameTree) {
    write_file(tree / "Data" / "big.dat", test_content(CHUNKED_FILE_SIZE + 12345, 6));
    write_file(tree / "qel", "#!/bin/sh\necho game\n");
    expect_a_launcher_brings_the_tree("\"chunks\"");
}

} // namespace
