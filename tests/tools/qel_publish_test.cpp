// The qel_publish program, run as the operator runs it on the machine whose folder the web server serves.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "net/http_client.h"
#include "support/game_fixtures.h"
#include "support/minisign.h"
#include "support/process.h"
#include "support/published_game.h"
#include "support/sync_runs.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/traced.h"
#include "sync/manifest_signature.h"
#include "sync/manifest_source.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The trailing slash matters: expected addresses are built by plain appending, so release 100 lies
// at URL + "files/100/".
const std::string URL = "https://games.example.cz/qel/";

// Takes the arguments by value because the path of the program goes in front of them. Tests of a
// wrong or shortened command line call this directly; the fixture's publish() builds a complete
// one and ends here too.
ProcessResult qel_publish(std::vector<std::string> args) {
    args.insert(args.begin(), QEL_PUBLISH_PATH);
    return run_process(args);
}

// Everything below `root`: "folder" for a folder, the content of a file.
std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> tree;
    // The iterator does not descend into a symlink to a folder, yet is_directory() and the read
    // follow links. So manifest.json.current shows as "folder", and manifest.json shows the
    // content it leads to: a switched link changes the map even when no file was written. An empty
    // root gives an empty map.
    for (const auto& item : fs::recursive_directory_iterator(root))
        tree[fs::relative(item.path(), root).generic_string()] =
            item.is_directory() ? "folder" : read_file(item.path());
    return tree;
}

// Two names with the same inode number are one file, provided both lie on the same filesystem, as
// everything under the test's temporary folder is expected to. stat follows symlinks, so this is
// the number of the file a link leads to.
ino_t inode_of(const fs::path& file) {
    struct stat status {};
    // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. After a
    // failed stat the zeroed status gives inode 0, with the failure already recorded.
    EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
    return status.st_ino;
}

// Keeps the order of the manifest, so a comparison with ElementsAre also checks how the list is
// sorted.
std::vector<std::string> paths_of(const json& list) {
    std::vector<std::string> paths;
    for (const auto& item : list)
        paths.push_back(item["path"]);
    return paths;
}

// The base of the tests here: a game folder and a public folder inside one temporary folder, and
// the program run on them as a separate process. A test fills game, creates www, publishes one or
// more releases with rising sequences and then looks at the folder, the manifest and the messages.
// Neither folder exists until a test makes it, and the program refuses a public folder that is
// missing.
class QelPublish : public ::testing::Test {
protected:
    // Builds the command as fixed options, then the test's own options, then the two folders.
    // Returns the result unchecked, for tests that expect a refusal; published() is the one that
    // demands success.
    ProcessResult publish(const std::string& sequence, std::vector<std::string> options = {}) {
        options.insert(options.begin(), {"--base-url", URL, "--sequence", sequence});
        options.insert(options.end(), {game.string(), www.string()});
        return qel_publish(options);
    }

    // A release published as it must be: exit status 0, and its manifest.
    json published(const std::string& sequence, const std::vector<std::string>& options = {}) {
        // The exit status is checked with EXPECT because the function returns a value. After a
        // failed run it goes on to read whatever manifest.json is there, perhaps the one of the
        // release before, so the status is the failure to look at first.
        const ProcessResult result = publish(sequence, options);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        // Kept for the tests to check the messages, since the return value is taken by the
        // manifest. It is overwritten by the next published() but not by publish(), which hands
        // back its own result.
        last_err = result.err;
        return json::parse(read_file(www / "manifest.json"));
    }

    // minisign's own check of a signature file of the public folder.
    void expect_verified(const MinisignKey& key, const std::string& signature) {
        SCOPED_TRACE(signature);
        // The public key lies beside the secret one under the same name with .pub. Verifying with
        // the minisign program keeps this check independent of the code that made or reads the
        // signatures.
        const fs::path public_file = fs::path(key.secret_file).replace_extension(".pub");
        const ProcessResult verified =
            run_process({"/usr/bin/minisign", "-V", "-p", public_file.string(), "-m",
                         (www / "manifest.json").string(), "-x", (www / signature).string()});
        EXPECT_EQ(verified.exit_status, 0) << verified.out << verified.err;
    }

    // Must stay the first member: game and www are built from it, and members are initialised in
    // the order they are declared.
    TempDir dir;
    fs::path game = dir / "game";
    fs::path www = dir / "www";
    std::string last_err;
};

TEST_F(QelPublish, PublishesAReleaseFolderAndItsSignedManifest) {
    write_file(game / "qel", "#!/bin/sh\necho game\n");
    write_file(game / "Data" / "mapy a města" / "Žďár.map", "map");
    fs::create_directories(www);
    const MinisignKey first = make_minisign_key(dir / "keys", "first");
    const MinisignKey second = make_minisign_key(dir / "keys", "second");

    // The order of --key counts: the first key also signs under the plain name
    // manifest.json.minisig, which the checks of the signatures below rely on.
    const json manifest =
        published("100", {"--key", first.secret_file.string(), "--key", second.secret_file.string()});
    EXPECT_EQ(manifest["base_url"], URL + "files/100/");
    EXPECT_EQ(manifest["sequence"], 100);
    // In byte order upper case comes before lower case, so "Data/..." stands before "qel". The
    // accented names must come through the command, the disk and the JSON unchanged.
    EXPECT_THAT(paths_of(manifest["files"]), ElementsAre("Data/mapy a města/Žďár.map", "qel"));
    EXPECT_FALSE(manifest.contains("removed"));
    EXPECT_EQ(read_file(www / "files" / "100" / "qel"), "#!/bin/sh\necho game\n");
    EXPECT_EQ(read_file(www / "files" / "100" / "Data" / "mapy a města" / "Žďár.map"), "map");
    EXPECT_NE(inode_of(www / "files" / "100" / "qel"),
              inode_of(game / "qel")); // a copy, never the game's file
    struct stat status {};
    ASSERT_EQ(::stat((www / "files" / "100" / "qel").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u); // the web server reads it

    // The first key's signature under the name a launcher fetches, and each key's under its id.
    const std::string first_id = "manifest.json." + key_id_of(first) + ".minisig";
    const std::string second_id = "manifest.json." + key_id_of(second) + ".minisig";
    std::vector<std::string> top;
    for (const auto& item : fs::directory_iterator(www))
        top.push_back(item.path().filename().string());
    // The complete list, so a leftover temporary name or an extra signature fails the test as well
    // as a missing one.
    EXPECT_THAT(top, ::testing::UnorderedElementsAre("files", "manifests", "manifest.json",
                                                     "manifest.json.minisig", first_id, second_id,
                                                     "manifest.json.current"));
    // Each a link through one link to the release's own folder, which one rename switches.
    for (const std::string& name :
         {std::string("manifest.json"), std::string("manifest.json.minisig"), first_id, second_id}) {
        SCOPED_TRACE(name);
        // read_symlink returns the text of the link without resolving it. The target is relative,
        // so it counts from the folder holding the link: manifest.json leads to
        // manifest.json.current/manifest.json, and from there to manifests/100/manifest.json.
        EXPECT_EQ(fs::read_symlink(www / name), fs::path("manifest.json.current") / name);
        EXPECT_EQ(read_file(www / name), read_file(www / "manifests" / "100" / name));
    }
    // This one link chooses the release for the manifest and its signatures together. Were each
    // name switched by itself, a launcher could meet the manifest of one release with the
    // signature of another.
    EXPECT_EQ(fs::read_symlink(www / "manifest.json.current"), fs::path("manifests") / "100");
    EXPECT_THAT(files_below(www / "manifests"),
                ::testing::UnorderedElementsAre("100/manifest.json", "100/manifest.json.minisig",
                                                "100/" + first_id, "100/" + second_id));
    expect_verified(first, "manifest.json.minisig");
    expect_verified(first, first_id);
    expect_verified(second, second_id);
    EXPECT_EQ(read_file(www / "manifest.json.minisig"), read_file(www / first_id));
    EXPECT_THAT(last_err, HasSubstr("qel_publish: zveřejněno vydání 100 na adrese " + URL + "files/100/\n"));
    // 23 bytes are the script's 20 (two lines of 10 with their newlines) and the 3 of "map".
    // Neither file is big enough for a list of chunks, hence the 0.
    EXPECT_THAT(last_err,
                HasSubstr("souborů: 2 (23.0 B), se seznamem kousků: 0, vydání: 100, platí do: nikdy\n"));
    EXPECT_THAT(last_err, HasSubstr("propojeno: 0 (0.0 B), zkopírováno: 2 (23.0 B)\n"));
    EXPECT_THAT(last_err, HasSubstr("podpisy: " + first_id + ", " + second_id + ", manifest.json.minisig\n"));
}

TEST_F(QelPublish, PublishesAReleaseOfTheLauncherItselfWithTheSmallChunksOfPrograms) {
    // 200 KiB is large enough to be given chunks, while the 60 KiB library below is not. The pair
    // shows both sides of the limit in one manifest.
    write_file(game / "qel_launcher.exe", test_content(200 * 1024, 1));
    write_file(game / "platforms" / "qwindows.dll", test_content(60 * 1024, 2)); // under four chunks
    fs::create_directories(www);
    const json manifest = published("7", {"--launcher", "windows-x86_64", "--launcher-version", "2.7.0"});
    // A braced list of pairs that each start with a string becomes a JSON object here, so this
    // compares the whole "launcher" entry and an extra key in it would fail.
    EXPECT_EQ(manifest["launcher"], json({{"platform", "windows-x86_64"}, {"version", "2.7.0"}}));
    EXPECT_EQ(manifest["sequence"], 7);
    // Stops the test if the count is wrong, because indexing a const json array past its end is
    // undefined behaviour. The ASSERTs on the program entry below guard the reads of its chunks in
    // the same way.
    ASSERT_EQ(manifest["files"].size(), 2u);
    EXPECT_EQ(manifest["files"][0]["path"], "platforms/qwindows.dll"); // sorted by path
    EXPECT_FALSE(manifest["files"][0].contains("chunks"));
    const json& program = manifest["files"][1];
    ASSERT_EQ(program["path"], "qel_launcher.exe");
    ASSERT_TRUE(program.contains("chunks"));
    // The sizes must be those for programs, compared with the constants of the library, so that a
    // change of them there does not need a change here.
    EXPECT_EQ(program["chunks"]["min"], PROGRAM_CHUNKING.min_size);
    EXPECT_EQ(program["chunks"]["avg"], PROGRAM_CHUNKING.average_size);
    EXPECT_EQ(program["chunks"]["max"], PROGRAM_CHUNKING.max_size);
}

TEST_F(QelPublish, APatchLinksWhatItKeepsCopiesWhatChangedAndListsWhatItDropped) {
    write_file(game / "qel", "#!/bin/sh\n");
    write_file(game / "Data" / "same.dat", "same");
    write_file(game / "Data" / "changed.dat", "version 1");
    write_file(game / "Data" / "dropped.dat", "dropped");
    fs::create_directories(www);
    published("100");

    // The four files now cover the four cases of a patch: changed.dat differs with the same length
    // of 9 bytes, dropped.dat is gone, added.dat is new, and same.dat and qel are as they were.
    // The equal length matters: a comparison by size alone would take changed.dat for unchanged.
    write_file(game / "Data" / "changed.dat", "version 2");
    fs::remove(game / "Data" / "dropped.dat");
    write_file(game / "Data" / "added.dat", "added");
    const json manifest = published("200", {"--expires", "2099-01-31T00:00:00Z"});

    const fs::path old_release = www / "files" / "100";
    const fs::path release = www / "files" / "200";
    EXPECT_EQ(manifest["base_url"], URL + "files/200/");
    EXPECT_EQ(manifest["expires"], "2099-01-31T00:00:00Z");
    EXPECT_THAT(paths_of(manifest["files"]),
                ElementsAre("Data/added.dat", "Data/changed.dat", "Data/same.dat", "qel"));
    // The same inode in both release folders proves a hard link. Equal content would not be
    // enough, as a copy has that too.
    for (const std::string kept : {"Data/same.dat", "qel"}) {
        SCOPED_TRACE(kept);
        EXPECT_EQ(inode_of(release / kept), inode_of(old_release / kept)); // no room, no upload
        EXPECT_GT(fs::hard_link_count(release / kept), 1u);
    }
    EXPECT_NE(inode_of(release / "Data" / "changed.dat"), inode_of(old_release / "Data" / "changed.dat"));
    EXPECT_EQ(read_file(release / "Data" / "changed.dat"), "version 2");
    EXPECT_EQ(read_file(old_release / "Data" / "changed.dat"), "version 1"); // a published file never changes
    EXPECT_EQ(fs::hard_link_count(release / "Data" / "added.dat"), 1u);
    EXPECT_FALSE(fs::exists(release / "Data" / "dropped.dat"));
    EXPECT_EQ(read_file(old_release / "Data" / "dropped.dat"), "dropped"); // kept for the syncs under way

    // The dropped file with the digest it had, after the files.
    const auto ordered = nlohmann::ordered_json::parse(read_file(www / "manifest.json"));
    // ordered_json keeps the keys as they stand in the file, while plain json sorts them by name
    // and would hide a wrong order.
    std::vector<std::string> keys;
    for (const auto& item : ordered.items())
        keys.push_back(item.key());
    EXPECT_THAT(keys, ElementsAre("base_url", "sequence", "expires", "files", "removed"));
    // The digest is that of the content release 100 had, which the game folder no longer holds.
    // With it a launcher can tell the player's unchanged file, which may be deleted, from one the
    // player edited.
    EXPECT_EQ(manifest["removed"],
              json::parse(R"([{"path": "Data/dropped.dat", "sha1": ")" + sha1_of("dropped") + "\"}]"));

    // Linked are same.dat with 4 bytes and qel with 10; copied are changed.dat with 9 and
    // added.dat with 5. Both sums happen to be 14.
    EXPECT_THAT(last_err, HasSubstr("propojeno: 2 (14.0 B), zkopírováno: 2 (14.0 B)\n"));
    EXPECT_THAT(last_err, HasSubstr("platí do: 31. 1. 2099 00:00:00 UTC\n"));
    EXPECT_THAT(last_err, HasSubstr("odebrané soubory, které spouštěč smaže, pokud je nikdo nezměnil: 1\n"));
    EXPECT_THAT(last_err, HasSubstr("bez --key manifest nepodepíšu"));
    EXPECT_THAT(last_err, HasSubstr("podpisy: žádné\n"));
    EXPECT_THAT(last_err, HasSubstr("stará vydání: žádné neodstraněno\n"));

    // Published again unchanged: every file a link, each release folder its own.
    published("300");
    for (const std::string& file : files_below(game))
        EXPECT_EQ(inode_of(www / "files" / "300" / file), inode_of(release / file)) << file;
    // All four files of release 200 again: 4 + 10 + 9 + 5 = 28 bytes, with nothing left to copy.
    EXPECT_THAT(last_err, HasSubstr("propojeno: 4 (28.0 B), zkopírováno: 0 (0.0 B)\n"));

    // A file gone from the release before, or not the size listed, is copied from the game folder again.
    fs::remove(www / "files" / "300" / "qel");
    // Removed before it is written anew, because this name is a hard link shared with releases 100
    // and 200. Writing into it in place would change their files too.
    fs::remove(www / "files" / "300" / "Data" / "same.dat");
    write_file(www / "files" / "300" / "Data" / "same.dat", "longer than it was");
    published("400");
    EXPECT_EQ(read_file(www / "files" / "400" / "qel"), "#!/bin/sh\n");
    EXPECT_EQ(read_file(www / "files" / "400" / "Data" / "same.dat"), "same");
    // Linked from release 300 are changed.dat and added.dat, 9 + 5 bytes. Copied from the game
    // folder are qel, which was missing, and same.dat, which has 18 bytes there instead of the 4
    // listed.
    EXPECT_THAT(last_err, HasSubstr("propojeno: 2 (14.0 B), zkopírováno: 2 (14.0 B)\n"));
}

// Each release is made from the game folder and the manifest served before it, so the removed list
// has to pass from manifest to manifest. A path leaves the list when the game has it again, and
// when it is dropped once more it is listed with its latest digest.
TEST_F(QelPublish, CarriesRemovedFilesForwardUntilAPathComesBack) {
    write_file(game / "a", "a");
    write_file(game / "b", "b1");
    write_file(game / "c", "c");
    fs::create_directories(www);
    // Turns the list into "path:digest" strings, in the order of the manifest. A manifest without
    // "removed" gives an empty list, so the first release can be checked in the same way as the
    // others.
    const auto removed_of = [](const json& manifest) {
        std::vector<std::string> pairs;
        for (const auto& item : manifest.value("removed", json::array()))
            pairs.push_back(item["path"].get<std::string>() + ":" + item["sha1"].get<std::string>());
        return pairs;
    };
    EXPECT_THAT(removed_of(published("1")), IsEmpty());
    fs::remove(game / "b");
    EXPECT_THAT(removed_of(published("2")), ElementsAre("b:" + sha1_of("b1")));
    fs::remove(game / "c");
    // A player who skipped release 2 still learns of b.
    EXPECT_THAT(removed_of(published("3")), ElementsAre("b:" + sha1_of("b1"), "c:" + sha1_of("c")));
    write_file(game / "b", "b2");
    // b is a file of the game again and must leave the list: a path both listed and removed would
    // tell a launcher to fetch a file and to delete it. c is still gone and stays.
    EXPECT_THAT(removed_of(published("4")), ElementsAre("c:" + sha1_of("c")));
    fs::remove(game / "b");
    // The digest is now that of "b2", the content last published, and not the "b1" listed by
    // releases 2 and 3.
    EXPECT_THAT(removed_of(published("5")), ElementsAre("b:" + sha1_of("b2"), "c:" + sha1_of("c")));
    write_file(game / "b", "b1");
    write_file(game / "c", "c");
    // With both paths back the key is left out altogether, not written as an empty array.
    EXPECT_FALSE(published("6").contains("removed"));
}

// The age that counts is that of the release which replaced a folder, not of the folder itself: a
// sync begun just before the switch may still be reading the old files. The modification times of
// the folders are set by hand to stand for the hours passed.
TEST_F(QelPublish, RemovesAReleaseFolderOnceTheNextOneIsOlderThanTheGracePeriod) {
    write_file(game / "a", "a");
    fs::create_directories(www);
    // The loop leaves "300" in the game's file, so release 400, published below without a change,
    // has that same content.
    for (const std::string sequence : {"100", "200", "300"}) {
        write_file(game / "a", sequence); // each release its own file
        published(sequence);
    }
    const auto now = fs::file_time_type::clock::now();
    // Read with the next two lines: 100 was replaced by 200, which is 25 hours old, so 100 goes.
    // 200 was replaced by 300 only an hour ago, so 200 stays.
    fs::last_write_time(www / "files" / "200", now - std::chrono::hours(25)); // 100 has had its day
    fs::last_write_time(www / "files" / "300", now - std::chrono::hours(1));  // 200 has not
    fs::last_write_time(www / "files" / "100", now - std::chrono::hours(100));
    write_file(www / "files" / "other" / "x", "the operator's own"); // no release folder: never touched
    write_file(www / "files" / "0100" / "x", "not a number as a release is named");
    // Set after the file was written into it, since adding a file renews the folder's own time. At
    // 100 hours the folder is older than the grace period, so only its name can be what keeps it.
    fs::last_write_time(www / "files" / "other", now - std::chrono::hours(100));
    // Leftovers in the two places where a publication builds: the files under files/ and the
    // manifest directly in the public folder. Number 250 was never published, so it is the
    // temporary name that marks them.
    write_file(www / "files" / ".250.tmp" / "a", "a publication that died midway");
    write_file(www / ".250.tmp" / "manifest.json", "its manifest");

    published("400");
    // Comparing the whole tree shows at once what went and what stayed. "0100" stays because a
    // release folder is named by its number without leading zeros.
    EXPECT_EQ(tree_of(www / "files"),
              (std::map<std::string, std::string>{{"0100", "folder"},
                                                  {"0100/x", "not a number as a release is named"},
                                                  {"200", "folder"},
                                                  {"200/a", "200"},
                                                  {"300", "folder"},
                                                  {"300/a", "300"},
                                                  {"400", "folder"},
                                                  {"400/a", "300"},
                                                  {"other", "folder"},
                                                  {"other/x", "the operator's own"}}));
    EXPECT_FALSE(fs::exists(www / ".250.tmp"));
    std::vector<std::string> manifests; // each goes with its release folder
    for (const auto& item : fs::directory_iterator(www / "manifests"))
        manifests.push_back(item.path().filename().string());
    EXPECT_THAT(manifests, ::testing::UnorderedElementsAre("200", "300", "400"));
    EXPECT_THAT(last_err, HasSubstr("odstraněna stará vydání: files/100\n"));
    EXPECT_THAT(last_err,
                HasSubstr("odstraněny zbytky nedokončeného zveřejnění: files/.250.tmp, .250.tmp\n"));
    // A folder left alone is not mentioned either, so the operator is not told about things the
    // program has no part in.
    EXPECT_THAT(last_err, Not(HasSubstr("other")));

    // With no hours to keep, only the release just replaced stays beside the new one.
    published("500", {"--keep-hours", "0"});
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(www / "files"))
        left.push_back(item.path().filename().string());
    // 200 and 300 go at once, though 300 was replaced only moments ago. 400 stays whatever the
    // hours say, because launchers that took its manifest before the switch still fetch from it.
    EXPECT_THAT(left, ::testing::UnorderedElementsAre("0100", "400", "500", "other"));
}

TEST_F(QelPublish, RefusesASequenceNotHigherThanTheOneServedAndChangesNothing) {
    write_file(game / "a", "a");
    fs::create_directories(www);
    published("100");
    write_file(game / "a", "b");
    // Taken after the game was changed, so the next publication would have something to write if
    // it were not refused.
    const auto before = tree_of(www);
    // The equal number and the lower one are both refused: a sequence has to rise strictly.
    for (const std::string sequence : {"100", "99"}) {
        SCOPED_TRACE(sequence);
        const ProcessResult result = publish(sequence);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_THAT(result.err, HasSubstr("qel_publish: Vydání " + sequence +
                                          " není vyšší než vydání 100, které je teď ve veřejné složce"));
        EXPECT_EQ(tree_of(www), before);
    }
    // The current time by default: a release numbered in the far future is higher still.
    published("99999999999");
    // No --sequence here, so the program numbers the release by the clock. Counted in seconds,
    // 99999999999 lies past the year 5000, so the present is lower and refused; a count in
    // milliseconds would already be above it and would pass.
    const ProcessResult by_time = qel_publish({"--base-url", URL, game.string(), www.string()});
    EXPECT_EQ(by_time.exit_status, 1);
    EXPECT_THAT(by_time.err, HasSubstr("není vyšší než vydání 99999999999"));
}

// Signing comes after the release has been prepared but before it is served, so a failure there
// must take back what was prepared. The snapshot is compared after each case, and all cases start
// from the same release 100.
TEST_F(QelPublish, AFailedSignatureLeavesThePublicFolderAsItWas) {
    write_file(game / "a", "a");
    fs::create_directories(www);
    const MinisignKey key = make_minisign_key(dir / "keys", "key");
    const MinisignKey other = make_minisign_key(dir / "keys", "other");
    published("100", {"--key", key.secret_file.string()});
    write_file(game / "a", "changed");
    write_file(game / "b", "added");
    const auto before = tree_of(www);

    const std::string key_file = key.secret_file.string();
    // Each case replaces only the options or the MINISIGN variable, with game folder and sequence
    // the same. The message is a part of the error output, not the whole of it.
    const struct {
        const char* name;
        std::vector<std::string> options;
        // The signer can be named by --minisign or by this variable. Empty means that the variable
        // is not set for the run at all.
        std::optional<std::string> variable; // MINISIGN
        std::string message;
    } cases[] = {
        {"a signer that fails",
         {"--key", key_file, "--minisign", "false"},
         {},
         "Podepsání klíčem " + key_file + " se nezdařilo: false skončil s kódem 1"},
        {"the signer of the environment",
         {"--key", key_file},
         "false",
         "se nezdařilo: false skončil s kódem 1"},
        {"a signer that is not there",
         {"--key", key_file, "--minisign", (dir / "none").string()},
         {},
         "nelze spustit"},
        {"a second key that is not there",
         {"--key", key_file, "--key", (dir / "none.key").string()},
         {},
         "Podepsání klíčem " + (dir / "none.key").string() + " se nezdařilo"},
        {"the same key twice",
         {"--key", key_file, "--key", other.secret_file.string(), "--key", key_file},
         {},
         "mají totéž id " + key_id_of(key)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // env first drops a MINISIGN inherited from whoever runs the tests, then sets the one of
        // the case. The assignment has to stand after env's options and before the program, or env
        // would not take it as a variable.
        std::vector<std::string> command = {"/usr/bin/env", "-u", "MINISIGN"};
        if (c.variable)
            command.push_back("MINISIGN=" + *c.variable);
        // Sequence 200 is higher than the 100 served, so the run is not refused for its number and
        // gets as far as the signing.
        command.insert(command.end(), {QEL_PUBLISH_PATH, "--base-url", URL, "--sequence", "200"});
        command.insert(command.end(), c.options.begin(), c.options.end());
        command.insert(command.end(), {game.string(), www.string()});
        const ProcessResult result = run_process(command);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_THAT(result.err, HasSubstr(c.message));
        EXPECT_EQ(tree_of(www), before);
    }

    // The first publication too: nothing at all is left.
    fs::remove_all(www);
    fs::create_directories(www);
    const ProcessResult first = publish("1", {"--key", key.secret_file.string(), "--minisign", "false"});
    EXPECT_EQ(first.exit_status, 1);
    // Not even the empty folders files and manifests may stay behind.
    EXPECT_THAT(tree_of(www), IsEmpty());
}

// Three releases with fewer keys each time: two, one, none. The signatures at the top of the
// public folder must follow the keys of the release served now, since an older signature belongs
// to an older manifest.
TEST_F(QelPublish, DropsTheSignaturesOfKeysThatNoLongerSign) {
    write_file(game / "a", "a");
    fs::create_directories(www);
    const MinisignKey old_key = make_minisign_key(dir / "keys", "old");
    const MinisignKey new_key = make_minisign_key(dir / "keys", "new");
    published("1", {"--key", old_key.secret_file.string(), "--key", new_key.secret_file.string()});
    const std::string old_name = "manifest.json." + key_id_of(old_key) + ".minisig";
    ASSERT_TRUE(fs::exists(www / old_name));

    published("2", {"--key", new_key.secret_file.string()});
    EXPECT_FALSE(fs::exists(www / old_name)); // it would not match the new manifest
    // The plain name now carries the new key's signature, because that key has become the first
    // --key.
    expect_verified(new_key, "manifest.json.minisig");
    EXPECT_THAT(last_err, HasSubstr("odstraněny podpisy klíčů, které už nepodepisují: " + old_name + "\n"));

    published("3");
    std::vector<std::string> top;
    for (const auto& item : fs::directory_iterator(www))
        top.push_back(item.path().filename().string());
    // Without a key the plain manifest.json.minisig is gone too. Left in place it would be the
    // signature of release 2 beside the manifest of release 3.
    EXPECT_THAT(
        top, ::testing::UnorderedElementsAre("files", "manifests", "manifest.json", "manifest.json.current"));
}

// What qel_publish said on a terminal and minisign asked there, line by line without the terminal's CR.
std::vector<std::string> said_and_asked(const std::string& terminal) {
    std::vector<std::string> lines;
    // Each line is a copy, so the CR can be cut off before the comparison. Lines that begin
    // otherwise, such as other output of minisign, are dropped, which keeps the test on the order
    // of announcements and prompts.
    for (std::string line : lines_of(terminal)) {
        if (line.ends_with('\r'))
            line.pop_back();
        if (line.starts_with("qel_publish: ") || line.starts_with("Password:"))
            lines.push_back(line);
    }
    return lines;
}

// minisign asks a bare "Password: " for each key that has one: qel_publish says which passwords come, in
// the order of --key, before the first, and names the key before each.
TEST_F(QelPublish, NamesTheKeyOfEachPasswordMinisignAsksFor) {
    write_file(game / "a", "a");
    fs::create_directories(www);
    // The key without a password is placed between the two that have one, so the numbering of the
    // prompts is seen to skip it: the announcements say 1/2 and 2/2 though three keys sign.
    const MinisignKey old_key = make_minisign_key_with_password(dir / "keys", "old", "old secret");
    const MinisignKey plain = make_minisign_key(dir / "keys", "plain");
    const MinisignKey new_key = make_minisign_key_with_password(dir / "keys", "new", "new secret");
    const std::string old_file = old_key.secret_file.string();
    const std::string new_file = new_key.secret_file.string();

    // The two answers are given in turn as "Password:" appears. They differ, so a prompt taken for
    // the wrong key would fail the signing instead of passing unnoticed.
    const ProcessResult result =
        run_in_terminal({QEL_PUBLISH_PATH, "--base-url", URL, "--sequence", "7", "--key", old_file, "--key",
                         plain.secret_file.string(), "--key", new_file, game.string(), www.string()},
                        300, 100, {"Password:", {"old secret\n", "new secret\n"}});
    ASSERT_EQ(result.exit_status, 0) << result.out; // each password was typed for its own key
    std::vector<std::string> lines = said_and_asked(result.out);
    // Checked before the resize, which would otherwise fill a short list with empty strings. Only
    // the first eight lines are compared; the summary after them is the matter of other tests.
    ASSERT_GE(lines.size(), 8u) << result.out;
    lines.resize(8);
    EXPECT_THAT(lines,
                ElementsAre("qel_publish: připravuji vydání 7 ze složky " + game.string(),
                            "qel_publish: minisign se zeptá na heslo jednou za každý klíč s heslem, v "
                            "pořadí --key: " +
                                old_file + ", " + new_file,
                            "qel_publish: heslo ke klíči " + old_file + " (1/2)", "Password: ",
                            "qel_publish: podepsáno klíčem " + old_file + " (id " + key_id_of(old_key) + ")",
                            "qel_publish: heslo ke klíči " + new_file + " (2/2)", "Password: ",
                            "qel_publish: podepsáno klíčem " + new_file + " (id " + key_id_of(new_key) + ")"))
        << result.out;
    // All three signatures are checked, the plain key's as well, because the lines compared above
    // say nothing about it.
    expect_verified(old_key, "manifest.json.minisig");
    expect_verified(plain, "manifest.json." + key_id_of(plain) + ".minisig");
    expect_verified(new_key, "manifest.json." + key_id_of(new_key) + ".minisig");
}

// Without a terminal minisign cannot ask for a password, and would fail with its own "get_password()" once
// the release was made; a key without a password signs anywhere.
TEST_F(QelPublish, WithoutATerminalRefusesAKeyWithAPasswordBeforeTouchingThePublicFolder) {
    write_file(game / "a", "a");
    fs::create_directories(www);
    const MinisignKey locked = make_minisign_key_with_password(dir / "keys", "locked", "secret");
    const MinisignKey plain = make_minisign_key(dir / "keys", "plain");
    const std::string locked_file = locked.secret_file.string();
    const std::string plain_file = plain.secret_file.string();
    const std::string copy_file =
        (dir / "keys" / "copy.key").string(); // a second name, as good as a second key
    // The same key under another path. It is reported as having a password like the original, and
    // that refusal comes before the one about two keys with the same id.
    fs::copy_file(locked_file, copy_file);
    published("1", {"--key", plain_file});
    write_file(game / "a", "changed");
    // Release 1 is already served, so this also shows that a refused run leaves a working release
    // as it was.
    const auto before = tree_of(www);

    const std::string why =
        " minisign čte z terminálu, a standardní vstup terminál není; spusť qel_publish v "
        "terminálu, nebo podepisuj klíčem bez hesla: heslo klíči odebere minisign -C -W -s ";
    const std::string new_key =
        " (spouštěče ho dál berou), nový klíč bez hesla udělá minisign -G -W (ten musí "
        "spouštěče nejdřív znát, jako při výměně klíčů)\n";
    // The texts are complete, unlike the parts searched for elsewhere. With one key the advice
    // names its file in the minisign command; with several it prints KLÍČ there, as one command
    // cannot serve them all, and it lists only the keys that have a password.
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::string said;
    } cases[] = {
        {"a key with a password",
         {"--key", locked_file},
         "qel_publish: Klíč " + locked_file + " má heslo, které" + why + locked_file + new_key},
        {"two among a key without",
         {"--key", plain_file, "--key", locked_file, "--key", copy_file},
         "qel_publish: Klíče " + locked_file + ", " + copy_file + " mají hesla, která" + why + "KLÍČ" +
             new_key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult result = publish("2", c.options); // standard input: /dev/null
        EXPECT_EQ(result.exit_status, 1);
        // An exact comparison: a line about preparing the release before the refusal, or an error
        // of minisign after it, would break it.
        EXPECT_EQ(result.err, c.said); // and nothing else, of this program or of minisign
        EXPECT_EQ(tree_of(www), before);
    }
    // An unchanged tree does not prove that the folder was left alone, as a read would not show.
    // The trace of calls on files and descriptors does, and where strace cannot run this stronger
    // check is left out while the rest of the test still counts.
    if (strace_works()) { // not even opened
        const fs::path trace = dir / "trace";
        const ProcessResult traced = run_traced({"-o", trace.string(), "-e", "trace=%file,%desc"},
                                                {QEL_PUBLISH_PATH, "--base-url", URL, "--sequence", "2",
                                                 "--key", locked_file, game.string(), www.string()});
        EXPECT_EQ(traced.exit_status, 1) << traced.err;
        for (const std::string& call : lines_of(read_file(trace))) {
            if (!call.starts_with("execve(")) { // its command line names the folder
                EXPECT_THAT(call, Not(HasSubstr(www.string())));
            }
        }
    }

    // Its password removed (minisign -C -W), the same key signs without a terminal too.
    const ProcessResult removed = run_in_terminal({"/usr/bin/minisign", "-C", "-W", "-s", locked_file}, 60,
                                                  100, {"Password:", {"secret\n"}});
    ASSERT_EQ(removed.exit_status, 0) << removed.out;
    // Sequence 2 can be used again because the refused runs published nothing. The order of the
    // keys makes the formerly locked one sign under the plain name.
    const ProcessResult unlocked = publish("2", {"--key", locked_file, "--key", plain_file});
    EXPECT_EQ(unlocked.exit_status, 0) << unlocked.err;
    EXPECT_THAT(unlocked.err, Not(HasSubstr("heslo")));
    // Verified with the public key made at the start: removing the password changes how the secret
    // key is stored, not the key pair, so launchers that know it need no change.
    expect_verified(locked, "manifest.json.minisig");
    expect_verified(plain, "manifest.json." + key_id_of(plain) + ".minisig");
}

TEST_F(QelPublish, RefusesWhatQelManifestRefusesAndFoldersInsideEachOther) {
    fs::create_directories(www);
    // make fills the folders for a case and runs inside the loop, not while the table is built.
    // The folders are given for each case because three of them need others than the usual pair.
    const struct {
        const char* name;
        std::function<void()> make;
        fs::path game_dir;
        fs::path public_dir;
        const char* message;
    } cases[] = {
        {"a download's temporary in the tree", [&] { write_file(game / "a.part", "x"); }, game, www,
         "dočasný soubor spouštěče"},
        {"a name Windows cannot store", [&] { write_file(game / "a:b", "x"); }, game, www, "Windows"},
        {"no files", [&] { fs::create_directories(game / "empty"); }, game, www, "žádný soubor"},
        {"the public folder inside the game folder", [&] { write_file(game / "a", "a"); }, game, game / "www",
         "nesmějí ležet jedna v druhé"},
        {"the game folder inside the public folder", [&] { write_file(www / "game" / "a", "a"); },
         www / "game", www, "nesmějí ležet jedna v druhé"},
        {"no public folder", [&] { write_file(game / "a", "a"); }, game, dir / "none",
         "Veřejná složka neexistuje"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders are cleared for each case, or the bad file of one case would cause the
        // refusal in the next.
        fs::remove_all(game);
        fs::remove_all(www);
        fs::create_directories(www);
        c.make();
        if (c.public_dir != dir / "none")
            fs::create_directories(c.public_dir);
        // Always the usual www, even when the case names another public folder. For the game
        // inside the public folder it already holds game/a, which must survive the refusal.
        const auto before = tree_of(www);
        const ProcessResult result =
            qel_publish({"--base-url", URL, "--sequence", "5", c.game_dir.string(), c.public_dir.string()});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_THAT(result.err, HasSubstr(c.message));
        EXPECT_EQ(tree_of(www), before);
    }
}

// Status 2 means that the command itself is wrong and status 1 that a well-formed command was
// refused or failed, so a script can tell them apart. Both folders are good here, which leaves the
// arguments as the only cause.
TEST_F(QelPublish, RefusesAWrongCommandLineWithStatusTwo) {
    write_file(game / "a", "a");
    fs::create_directories(www);
    // The cases in turn break the required parts, the number of folders, the values of single
    // options, an option that does not exist and the pair --launcher with --launcher-version,
    // which are only valid together. An empty value is refused too and does not fall back to a
    // default.
    const std::vector<std::vector<std::string>> cases = {
        {game.string(), www.string()},
        {"--base-url", URL, game.string()},
        {"--base-url", URL, game.string(), www.string(), "third"},
        {"--base-url", "ftp://h/q/", game.string(), www.string()},
        {"--base-url", URL, "--sequence", "0", game.string(), www.string()},
        {"--base-url", URL, "--expires", "2001-01-01T00:00:00Z", game.string(), www.string()},
        {"--base-url", URL, "--keep-hours", "-1", game.string(), www.string()},
        {"--base-url", URL, "--keep-hours", "1.5", game.string(), www.string()},
        {"--base-url", URL, "--keep-hours", "", game.string(), www.string()},
        {"--base-url", URL, "--key", "", game.string(), www.string()},
        {"--base-url", URL, "--minisign", "", game.string(), www.string()},
        {"--base-url", URL, "--output", "x", game.string(), www.string()},
        {"--base-url", URL, "--launcher", "windows-x86_64", game.string(), www.string()},
        {"--base-url", URL, "--launcher", "Windows 64", "--launcher-version", "2.7.0", game.string(),
         www.string()},
        {"--base-url", URL, "--launcher-version", "2.7.0", game.string(), www.string()},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProcessResult result = qel_publish(args);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_THAT(result.err, HasSubstr("qel_publish: "));
        EXPECT_THAT(result.out, IsEmpty());
        // The folder starts empty and must stay so: the arguments are checked before anything is
        // written.
        EXPECT_THAT(tree_of(www), IsEmpty());
    }
    // Help that was asked for goes to standard output with status 0, while the text of a wrong
    // command goes to standard error.
    const ProcessResult help = qel_publish({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_THAT(help.out, HasSubstr("--base-url URL [--mirror URL]... [--key SECRET_KEY_FILE]..."));
}

TEST_F(QelPublish, TakesABaseUrlWithoutItsLastSlash) {
    write_file(game / "a", "a");
    fs::create_directories(www);
    // Also covers the other way of writing options, with "=" joining name and value, and "--"
    // which ends the options before the two folders.
    const ProcessResult result = qel_publish(
        {"--base-url=https://games.example.cz/qel", "--sequence=7", "--", game.string(), www.string()});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(json::parse(read_file(www / "manifest.json"))["base_url"],
              "https://games.example.cz/qel/files/7/");
}

} // namespace

namespace {

TEST_F(QelPublish, ListsEachMirrorWithTheReleasesFolder) {
    write_file(game / "a", "a");
    fs::create_directories(www);
    const json manifest = published(
        "8", {"--mirror", "https://mirror.example.sk/qel/", "--mirror", "http://mirror2.example.cz/qel"});
    // The second mirror is given without its last slash and gets one before "files/8/" is added. A
    // braced list of plain strings builds a JSON array, in the order of the options.
    EXPECT_EQ(manifest["mirrors"],
              json({"https://mirror.example.sk/qel/files/8/", "http://mirror2.example.cz/qel/files/8/"}));
    // Status 2 and not 1: a mirror's address is checked with the command line, as --base-url is.
    EXPECT_EQ(publish("9", {"--mirror", "ftp://mirror.example.sk/"}).exit_status, 2);
}

} // namespace

namespace {

// A game folder made cheaply from the release before, as `cp -al public/files/31 game2` makes it, holds the
// release's very files: a release linked to them would change whenever the game is edited in place.
TEST_F(QelPublish, NeverLinksAReleaseToTheGameFoldersOwnFiles) {
    write_file(game / "qel", "#!/bin/sh\n");
    write_file(game / "Data" / "mapa.map", "map 1");
    fs::create_directories(www);
    published("31");
    const fs::path game2 = dir / "game2";
    // Stands in for cp -al: the folders are new, but each file is another hard link to the one in
    // release 31.
    fs::copy(www / "files" / "31", game2, fs::copy_options::recursive | fs::copy_options::create_hard_links);
    // The test means nothing unless the files are really shared, so it stops here if the copy did
    // not make links.
    ASSERT_EQ(inode_of(game2 / "Data" / "mapa.map"), inode_of(www / "files" / "31" / "Data" / "mapa.map"));
    // A file of the same bytes that is the game folder's own stays a link to the release before.
    fs::remove(game2 / "qel");
    // Removed and written anew, so qel has the same 10 bytes as in release 31 but is a file of its
    // own. mapa.map is left as a shared link, which gives one file of each kind.
    write_file(game2 / "qel", "#!/bin/sh\n");

    const ProcessResult result =
        qel_publish({"--base-url", URL, "--sequence", "32", game2.string(), www.string()});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const fs::path release = www / "files" / "32";
    // The content equals that of release 31, so a link would be the usual choice. But the file in
    // release 31 is the game folder's file as well, and only a copy separates the new release from
    // it.
    EXPECT_NE(inode_of(release / "Data" / "mapa.map"), inode_of(game2 / "Data" / "mapa.map"));
    EXPECT_EQ(inode_of(release / "qel"), inode_of(www / "files" / "31" / "qel"));
    // Linked is qel with 10 bytes, copied is mapa.map with the 5 bytes of "map 1". The line after
    // it tells the operator why an unchanged file took up room.
    EXPECT_THAT(result.err, HasSubstr("propojeno: 1 (10.0 B), zkopírováno: 1 (5.0 B)\n"));
    EXPECT_THAT(result.err, HasSubstr("qel_publish: zkopírováno místo propojení: 1 (5.0 B)"));

    write_file(game2 / "Data" / "mapa.map", "map 2"); // in place: the same file, new bytes
    EXPECT_EQ(read_file(release / "Data" / "mapa.map"), "map 1");
}

// A power cut right after the message must not lose the release: the folders it was renamed and linked
// into are on the disk before it is announced, as its files are.
TEST_F(QelPublish, PutsTheReleaseOnTheDiskBeforeItSaysItIsOut) {
    if (!strace_works())
        GTEST_SKIP() << "strace cannot run here (scripts/packages.sh installs it)";
    write_file(game / "qel", "#!/bin/sh\n");
    write_file(game / "Data" / "maps" / "a.map", "a");
    fs::create_directories(www);
    published("1");
    // One new file beside the unchanged ones, so release 2 is made of both links and a copy, and
    // the new folder Data/maps holds one of each.
    write_file(game / "Data" / "maps" / "b.map", "b");
    const fs::path trace = dir / "trace";
    // With -y strace prints the path behind each descriptor, as in fsync(5</path/files/2>), which
    // is how a sync is matched to its folder. The length of 64 leaves room for the start of the
    // message searched for below.
    const ProcessResult result =
        run_traced({"-y", "-s", "64", "-o", trace.string(), "-e", "trace=fsync,fdatasync,write"},
                   {QEL_PUBLISH_PATH, "--base-url", URL, "--sequence", "2", game.string(), www.string()});
    ASSERT_EQ(result.exit_status, 0) << result.err;

    const std::vector<std::string> calls = lines_of(read_file(trace));
    // strace writes the bytes beyond ASCII as escapes: "zve\305\231ejn\304\233no vyd\303\241n\303\255".
    const auto announced = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
        return call.starts_with("write(2") && call.find("\"qel_publish: zve") != std::string::npos;
    });
    // Without the announcement the range searched below would run to the end of the trace, and a
    // sync made too late would be accepted.
    ASSERT_NE(announced, calls.end()) << read_file(trace);
    // strace prints the resolved path of a descriptor, so the folder is resolved too, in case the
    // temporary folder is reached through a symlink.
    const fs::path root = fs::canonical(www);
    // A new name is durable only once the folder that holds it is synced. So the list climbs from
    // the deepest folder of the release to the public folder itself, where the link that serves
    // the release is switched.
    for (const fs::path& folder :
         {root / "files" / "2" / "Data" / "maps", root / "files" / "2" / "Data", root / "files" / "2",
          root / "files", root / "manifests" / "2", root / "manifests", root}) {
        SCOPED_TRACE(folder);
        // Only the calls before the announcement are searched. The closing ">)" makes the path
        // match whole, so a sync of files/2/Data does not count as one of files/2.
        EXPECT_TRUE(std::any_of(calls.begin(), announced, [&](const std::string& call) {
            return call.starts_with("fsync(") && call.find("<" + folder.string() + ">)") != std::string::npos;
        })) << read_file(trace);
    }
}

// How a publication is tried at each step of its switch: killed at a system call, or that call failing.
enum class Fault { killed, failed };
// Where it starts from: the public folder as qel_publish keeps it, or as an older one left it, the manifest
// and its signatures as plain files.
enum class Start { kept, plain_files };

// One combination of starting folder and fault. The name becomes part of the test's name, so it
// may hold only letters, digits and underscores.
struct SwitchCase {
    const char* name;
    Start start;
    Fault fault;
};

// Found by GoogleTest when it prints a parameter; without it the struct would be shown as raw
// bytes.
void PrintTo(const SwitchCase& tried, std::ostream* out) {
    *out << tried.name;
}

// The calls that change names: a kill at any of them, and a failure of each rename or link made.
const std::vector<std::string> KILLED_AT = {"rename", "renameat", "renameat2", "symlink", "symlinkat", "link",
                                            "linkat", "unlink",   "unlinkat",  "rmdir",   "mkdir"};
// Which of the names a rename or link really uses depends on the system and its libraries, so the
// variants are listed together. A call the program never makes costs one ordinary run and ends its
// loop at count 1.
const std::vector<std::string> FAILED_AT = {"rename", "renameat", "renameat2", "symlink", "symlinkat"};

// The public folder as an older qel_publish left it: the names launchers fetch as plain files.
void make_plain(const fs::path& www) {
    // Everything is collected before anything is removed. The names lead through
    // manifest.json.current, which is a link in the same folder, so removing it while reading
    // would leave the others pointing nowhere.
    std::map<fs::path, std::string> files;
    std::vector<fs::path> links;
    for (const auto& item : fs::directory_iterator(www)) {
        if (!item.is_symlink())
            continue;
        links.push_back(item.path());
        // Follows the link: manifest.json and the signatures lead to files, and their content is
        // kept. manifest.json.current leads to a folder, so it is removed without being replaced.
        if (item.is_regular_file())
            files[item.path()] = read_file(item.path());
    }
    for (const fs::path& link : links)
        fs::remove(link);
    for (const auto& [path, content] : files)
        write_file(path, content);
    // Last, because until the contents were read the links still led into it.
    fs::remove_all(www / "manifests");
}

// Adds to the fixture a web server for the public folder, three keys and runs broken by strace.
// What counts is not how the folder looks but what launchers with different pinned keys accept
// from it.
class ReleaseSwitch : public QelPublish, public ::testing::WithParamInterface<SwitchCase> {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running at all.
        if (!strace_works())
            GTEST_SKIP() << "strace cannot run here (scripts/packages.sh installs it)";
    }

    std::string own_file(const MinisignKey& key) const {
        return "manifest.json." + key_id_of(key) + ".minisig";
    }

    // The release that a launcher pinning only A, only B and only C takes from the public folder as it
    // stands, each 0 when refused: the folder served by a web server, which answers 404 where no file is.
    std::vector<std::uint64_t> taken() {
        for (const std::string& name : {std::string("manifest.json"), std::string("manifest.json.minisig"),
                                        own_file(a), own_file(b), own_file(c)}) {
            // Follows links, so a link that leads nowhere is answered with 404 like a missing
            // name, as launchers would see it. Each name is set anew on every call, because the
            // same server serves all the rounds of a test.
            if (fs::is_regular_file(www / name))
                server.serve("/qel/" + name, read_file(www / name));
            else
                server.script("/qel/" + name, {Reply::with_status(404)});
        }
        std::vector<std::uint64_t> sequences;
        for (const MinisignKey* key : {&a, &b, &c}) {
            SyncSettings settings = settings_for(server);
            // One pinned key for each launcher, so its answer depends on that key's signature
            // alone and a missing or mismatched one is not covered by another.
            settings.public_keys = {key->public_key};
            HttpClient http(settings.http_timeout, settings.ca_file, "QeL-Launcher/test");
            try {
                sequences.push_back(
                    take_manifest(http, settings, nullptr).manifest.sequence.get<std::uint64_t>());
            } catch (const RefusedUpdate&) {
                // Only a refusal counts as 0. Any other exception leaves this method and fails the
                // test, so a broken connection cannot pass for a launcher that refused.
                sequences.push_back(0);
            }
        }
        return sequences;
    }

    // Release 11 published with `call` number `count` of the run killed or failing; strace's record of the
    // call in `trace`.
    ProcessResult publish_with_fault(const std::string& call, int count) {
        // With call rename and count 3 strace gets "inject=rename:error=EIO:when=3" for a failure,
        // and ":signal=KILL" before ":when=3" for a kill. The injected error replaces the call, so
        // the names stay as they were before it in both cases.
        const std::string fault = GetParam().fault == Fault::killed ? ":signal=KILL" : "";
        return run_traced({"-o", trace.string(), "-e", "trace=" + call, "-e",
                           "inject=" + call + ":error=EIO" + fault + ":when=" + std::to_string(count)},
                          {QEL_PUBLISH_PATH, "--base-url", URL, "--sequence", "11", "--key",
                           b.secret_file.string(), "--key", c.secret_file.string(), game.string(),
                           www.string()});
    }

    TestServer server;
    fs::path trace = dir / "trace";
    MinisignKey a = make_minisign_key(dir / "keys", "a");
    MinisignKey b = make_minisign_key(dir / "keys", "b");
    MinisignKey c = make_minisign_key(dir / "keys", "c");
};

// Release 10 signed by A and B, release 11 by B and C (a change of keys): whatever step of the publication of
// 11 is killed or fails, every launcher meets one whole release, 10 or 11, and the next publication goes out.
TEST_P(ReleaseSwitch, LeavesOneWholeReleaseServedAtEveryStep) {
    // The order is that of taken(). Besides these two answers a mix is possible: the manifest of
    // 11 beside the signatures of 10 would verify for nobody and give {0, 0, 0}. That is what the
    // test rules out.
    const std::vector<std::uint64_t> release_10 = {10, 10, 0};
    const std::vector<std::uint64_t> release_11 = {0, 11, 11};
    write_file(game / "qel", "#!/bin/sh\n");
    write_file(game / "Data" / "mapa.map", "map 1");
    write_file(game / "Data" / "stará.map", "old");
    fs::create_directories(www);
    published("10", {"--key", a.secret_file.string(), "--key", b.secret_file.string()});
    if (GetParam().start == Start::plain_files)
        make_plain(www);
    // Checks the starting point itself, above all the plain files made by make_plain(), before any
    // fault is blamed for a wrong answer.
    ASSERT_EQ(taken(), release_10);
    const fs::path before = dir / "before";
    fs::copy(www, before, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    write_file(game / "Data" / "mapa.map", "map 2");
    fs::remove(game / "Data" / "stará.map");
    write_file(game / "Data" / "nová.map", "new");

    int faults = 0;
    std::set<std::vector<std::uint64_t>> outcomes;
    const std::vector<std::string>& calls = GetParam().fault == Fault::killed ? KILLED_AT : FAILED_AT;
    for (const std::string& call : calls) {
        // Steps the fault through the run: if the program makes three renames, counts 1 to 3 hit
        // them and count 4 hits nothing, which ends the loop. The limit only keeps a fault that
        // never stops from looping forever.
        for (int count = 1; count < 100; ++count) {
            SCOPED_TRACE(call + " number " + std::to_string(count));
            // Each round starts from the same release 10, because the round before went on to
            // publish 12.
            fs::remove_all(www);
            fs::copy(before, www, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            const ProcessResult result = publish_with_fault(call, count);
            // strace marks a failure it made; a kill ends the trace with the call unanswered.
            if (result.exit_status != 128 + SIGKILL &&
                read_file(trace).find("(INJECTED)") == std::string::npos) {
                // No fault happened, neither exit status 137 (128 + 9 for the kill) nor a marked
                // failure in the trace. So this was an ordinary publication and must end with
                // release 11 served.
                EXPECT_EQ(result.exit_status, 0) << result.err;
                EXPECT_EQ(taken(), release_11);
                break;
            }
            ++faults;
            const std::vector<std::uint64_t> served = taken();
            EXPECT_THAT(served, AnyOf(Eq(release_10), Eq(release_11))) << result.err;
            outcomes.insert(served);
            // Status 1 without the words that the release is out means the run gave up before the
            // switch. Then the answer has to be release 10 exactly, and the new files must have
            // been cleared away. A killed run gets no chance to clean up, so it is not held to
            // this.
            if (result.exit_status == 1 && result.err.find("vydání je zveřejněné") == std::string::npos) {
                // "server pak zůstane na minulém vydání"
                EXPECT_EQ(served, release_10) << result.err;
                EXPECT_FALSE(fs::exists(www / "files" / "11")) << result.err;
            }
            // The same public folder, with whatever the broken run left in it, must take the next
            // release without any help from the operator. Number 12 is above both releases that
            // may be served now.
            const ProcessResult next =
                publish("12", {"--key", b.secret_file.string(), "--key", c.secret_file.string()});
            EXPECT_EQ(next.exit_status, 0) << next.err;
            EXPECT_EQ(taken(), (std::vector<std::uint64_t>{0, 12, 12})) << next.err;
            for (const auto& item : fs::recursive_directory_iterator(www)) // what the run ended midway left
                EXPECT_FALSE(item.path().filename().string().ends_with(".tmp")) << item.path();
        }
    }
    // Guards against a test that passes because nothing was ever broken, for instance if the calls
    // were renamed or strace stopped injecting.
    EXPECT_GE(faults, 5);
    if (GetParam().fault == Fault::killed) { // killed before the switch and after it
        // Both answers must have occurred, which shows that the kills fell on either side of the
        // switch and not only before it. For failing calls this is not demanded; they are held to
        // the checks of each round.
        EXPECT_EQ(outcomes, (std::set<std::vector<std::uint64_t>>{release_10, release_11}));
    }
}

// The last argument names each instance after its case, so a failure reads KilledInPlainFiles
// instead of a bare index. The names have to differ from one another.
INSTANTIATE_TEST_SUITE_P(
    Publication, ReleaseSwitch,
    ::testing::Values(SwitchCase{"KilledInAKeptFolder", Start::kept, Fault::killed},
                      SwitchCase{"FailingInAKeptFolder", Start::kept, Fault::failed},
                      SwitchCase{"KilledInPlainFiles", Start::plain_files, Fault::killed},
                      SwitchCase{"FailingInPlainFiles", Start::plain_files, Fault::failed}),
    [](const ::testing::TestParamInfo<SwitchCase>& tried) { return std::string(tried.param.name); });

} // namespace
