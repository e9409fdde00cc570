// qel_check: what an operator learns of a publication before the players do.

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "manifest/chunker.h"
#include "support/minisign.h"
#include "support/process.h"
#include "support/published_game.h"
#include "support/raw_http_server.h"
#include "support/sync_runs.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test starts with its own server and folder, puts a publication on the server, runs the real
// program against it and judges the exit status and the printed text.
class QelCheck : public ::testing::Test {
protected:
    // The manifest address and the server's certificate are given on each call, and a test's own
    // options follow them. Tests that need another manifest address build the command themselves.
    ProcessResult check(const std::vector<std::string>& options = {}) {
        std::vector<std::string> command{QEL_CHECK_PATH,
                                         "--manifest-url",
                                         server.url(MANIFEST_PATH),
                                         "--ca-file",
                                         server.ca_file(),
                                         "--timeout",
                                         "5"};
        command.insert(command.end(), options.begin(), options.end());
        return run_process(command);
    }

    // Serves `files` below "/files/" and a manifest that lists them, with `extra` top-level keys.
    void publish(const std::vector<std::pair<std::string, std::string>>& files,
                 const json& extra = json::object()) {
        // The base address ends in a slash, because a file's path is joined to it as it stands:
        // "/files/" and "a.dat" make "/files/a.dat".
        json document = {{"base_url", server.url("/files/")}, {"files", json::array()}};
        // The served bytes and the manifest entry come from the same content, so size and digest
        // agree until a test changes one side.
        for (const auto& [path, content] : files) {
            server.serve("/files/" + path, content);
            document["files"].push_back(entry_for(path, content));
        }
        // A key of `extra` that the document already has replaces it, because this is an
        // assignment.
        for (const auto& [name, value] : extra.items())
            document[name] = value;
        server.serve(MANIFEST_PATH, document.dump());
    }

    TestServer server;
    TempDir dir;
};

// Each case starts from a good publication and spoils one thing, so the problem found can have one
// cause. The case without --sha1 shows the limit of the quick check: content of the same size
// passes it with status 0.
TEST_F(QelCheck, FindsWhatPlayersWouldMeetAndNamesTheAddress) {
    const std::string a = test_content(3000, 1);
    const std::string b = test_content(5000, 2);
    const struct {
        const char* name;
        // Captures the fixture and the contents by reference. It must run after publish(), which
        // would otherwise serve the good files over the damage.
        std::function<void()> break_it; // after a good publication
        std::vector<std::string> options;
        std::string problem; // "" : none
        std::string address; // the address named
    } cases[] = {
        {"all well", [] {}, {}, "", ""},
        {"a file missing",
         [&] { server.script("/files/b.dat", {Reply::with_status(404)}); },
         {},
         "(HTTP 404)",
         "/files/b.dat"},
        {"a file of another size",
         [&] { server.serve("/files/b.dat", b + "x"); },
         {},
         "má jinou velikost, než manifest uvádí (5000 B, server má 5001 B)",
         "/files/b.dat"},
        // Of the same size: only the digest tells.
        {"a file changed after the manifest, without --sha1",
         [&] { server.serve("/files/a.dat", test_content(3000, 3)); },
         {},
         "",
         ""},
        {"a file changed after the manifest",
         [&] { server.serve("/files/a.dat", test_content(3000, 3)); },
         {"--sha1"},
         "má jiný obsah, než manifest uvádí",
         "/files/a.dat"},
        {"a mirror that lacks a file",
         [&] {
             // The mirror gets a.dat alone, so b.dat is the file that must be named, and by its
             // address on the mirror although the main server has it.
             server.serve("/mirror/a.dat", a);
             // Publishes again to put the mirror into the manifest; the files themselves stay as
             // they were.
             publish({{"a.dat", a}, {"b.dat", b}}, {{"mirrors", {server.url("/mirror/")}}});
         },
         {},
         "(HTTP 404)",
         "/mirror/b.dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one server, so both files and the manifest are served anew before each.
        // What the case before served in their place does not carry over.
        publish({{"a.dat", a}, {"b.dat", b}});
        c.break_it();
        const ProcessResult result = check(c.options);
        // The summary is printed whether or not a problem is found. 3000 + 5000 = 8000 bytes, and
        // 8000 / 1024 is 7.8 to one decimal place.
        EXPECT_THAT(result.out, HasSubstr("Zkontrolováno 2 soubory (7.8 KB) na "));
        if (c.problem.empty()) {
            EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
            EXPECT_THAT(result.out, HasSubstr("V pořádku."));
        } else {
            EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
            // The address stands on a line of its own, indented by two spaces, with the reason
            // below it indented by six. Matching both together ties the reason to the address.
            EXPECT_THAT(result.out, HasSubstr("  " + server.url(c.address) + "\n      "));
            EXPECT_THAT(result.out, HasSubstr(c.problem));
        }
    }
}

// User info can reach the output from two places, the command line and the mirrors in the
// manifest, and through both the report and the error text. Each is tried here.
TEST_F(QelCheck, ShowsNoPasswordOfAnAddress) {
    const auto with_user_info = [](const std::string& url, const std::string& user_info) {
        return "https://" + user_info + "@" + url.substr(std::string("https://").size());
    };
    const std::string a = test_content(3000, 1);
    // Nothing is served below "/mirror/", so the check fails there and has to print the mirror's
    // address, the one that holds a password.
    publish({{"a.dat", a}}, {{"mirrors", {with_user_info(server.url("/mirror/"), "player:secret")}}});
    const std::vector<std::string> command{QEL_CHECK_PATH,
                                           "--manifest-url",
                                           with_user_info(server.url(MANIFEST_PATH), "op:secret"),
                                           "--ca-file",
                                           server.ca_file(),
                                           "--timeout",
                                           "5"};
    const ProcessResult result = run_process(command);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_THAT(result.out, HasSubstr("Manifest https://***@" + server.url(MANIFEST_PATH).substr(8) + ":"));
    EXPECT_THAT(result.out, HasSubstr("  https://***@" + server.url("/mirror/a.dat").substr(8) + "\n"));
    EXPECT_THAT(result.out + result.err, Not(HasSubstr("secret")));

    // Without a manifest there is no report, and the address appears in an error on the other
    // stream. That text is made for another failure, so it needs its own test.
    const ProcessResult no_manifest = run_process({QEL_CHECK_PATH, "--manifest-url",
                                                   with_user_info(server.url("/missing.json"), "op:secret"),
                                                   "--ca-file", server.ca_file()});
    EXPECT_EQ(no_manifest.exit_status, 1);
    EXPECT_THAT(no_manifest.err, HasSubstr("https://***@"));
    EXPECT_THAT(no_manifest.out + no_manifest.err, Not(HasSubstr("secret")));
}

// HTTP lets a server ignore a Range header and answer 200 with the whole file. A plain download
// works with that, but a patch fetches parts, so the check counts it as an error.
TEST_F(QelCheck, TellsAServerThatSendsNoPartsOfFiles) {
    const std::string a = test_content(3000, 1);
    // Answers each request alike, whatever its path or headers. The handler holds `a` by
    // reference, so `a` has to be declared before the server and outlive it.
    RawHttpServer whole_only([&](const RawRequest&) {
        return RawReply{raw_response("200 OK", {}, a), std::nullopt};
    });
    // The manifest comes from the ordinary server and tells the truth about a.dat. The missing
    // support for parts is all there is to find.
    server.serve(MANIFEST_PATH,
                 json({{"base_url", whole_only.url("/files/")}, {"files", {entry_for("a.dat", a)}}}).dump());
    const ProcessResult result = check();
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_THAT(result.out, HasSubstr(whole_only.url("/files/a.dat")));
    EXPECT_THAT(result.out, HasSubstr("na žádost o část souboru (Range) posílá celý soubor"));
}

// An expiry that is near gives a warning and leaves the status at 0, while a signature that does
// not fit the manifest is an error with status 1.
TEST_F(QelCheck, WarnsOfAnExpiryWithinAWeekAndRefusesWhatLaunchersRefuse) {
    const MinisignKey key = make_minisign_key(dir / "keys", "operator");
    const std::string a = test_content(100, 1);
    server.serve("/files/a.dat", a);
    // Publishes a manifest with the given extra keys and signs the same text that is served. The
    // signature covers the exact bytes, and dumping an unchanged document twice gives the same
    // text.
    const auto signed_manifest = [&](const json& extra) {
        json document = {
            {"base_url", server.url("/files/")}, {"files", {entry_for("a.dat", a)}}, {"sequence", 3}};
        for (const auto& [name, value] : extra.items())
            document[name] = value;
        server.serve(MANIFEST_PATH, document.dump());
        server.serve(MANIFEST_PATH + ".minisig", sign_text(key, document.dump()));
    };
    // The time is broken down in UTC because the text ends in a literal "Z". It takes 20
    // characters and the closing zero, which fit in the 32.
    const auto in_days = [](int days) {
        char text[32];
        const std::time_t when = std::time(nullptr) + days * 86400;
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&when));
        return std::string(text);
    };

    // Three days ahead is within the week: the check passes, but warns.
    signed_manifest({{"expires", in_days(3)}});
    ProcessResult result = check({"--public-key", key.public_key});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("vydání 3"));
    EXPECT_THAT(result.out, HasSubstr("Varování: Manifest vyprší"));

    // Thirty days ahead is beyond the week, so no warning of any kind may appear.
    signed_manifest({{"expires", in_days(30)}});
    result = check({"--public-key", key.public_key});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_THAT(result.out, Not(HasSubstr("Varování")));

    // The signature is genuine and made by the right key, but for another text, while the manifest
    // served stays the same. The refusal therefore rests on the bytes signed and not on the key.
    server.serve(MANIFEST_PATH + ".minisig", sign_text(key, "another manifest"));
    result = check({"--public-key", key.public_key});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_THAT(result.err, HasSubstr("Chyba: Aktualizace nepochází od provozovatele hry"));
}

// These faults lie in the manifest itself, so the program stops with an error on the error stream
// that names the offending path, instead of listing a problem for single files.
TEST_F(QelCheck, RefusesAManifestEveryRunWouldRefuseAsAWhole) {
    const std::string a = test_content(100, 1);
    const struct {
        const char* name;
        json files;
        json removed;
        std::string refusal;
    } cases[] = {
        {"a file where another needs a folder",
         {entry_for("Data", a), entry_for("Data/a.map", a)},
         json::array(),
         "Data/a.map"},
        {"a dropped file outside the game folder",
         {entry_for("a.dat", a)},
         {{{"path", "../victim"}, {"sha1", sha1_of("x")}}},
         "../victim"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every listed file is really there with the right content, so a refusal cannot come from
        // a failed download.
        for (const json& entry : c.files)
            server.serve("/files/" + entry["path"].get<std::string>(), a);
        // "removed" is written in both cases; for the first it is an empty list, which leaves the
        // clash of "Data" as a file and as a folder to be refused.
        server.serve(
            MANIFEST_PATH,
            json({{"base_url", server.url("/files/")}, {"files", c.files}, {"removed", c.removed}}).dump());
        const ProcessResult result = check();
        EXPECT_EQ(result.exit_status, 1) << result.out;
        EXPECT_THAT(result.err, HasSubstr("Chyba: "));
        EXPECT_THAT(result.err, HasSubstr(c.refusal));
        EXPECT_THAT(result.out, Not(HasSubstr("V pořádku.")));
    }
}

// While the operator moves from one key to another, launchers pin the old key, the new one, or both: each
// takes the signature beside the manifest when its key made it, else the one its key's id names.
TEST_F(QelCheck, ChecksTheSignatureALauncherOfEachKeyAloneTakes) {
    // The key `first` signs the file beside the manifest. The other two depend on their own files,
    // so a fault in those shuts their launchers out.
    const MinisignKey old_key = make_minisign_key(dir / "keys", "old");
    const MinisignKey first = make_minisign_key(dir / "keys", "first");
    const MinisignKey next = make_minisign_key(dir / "keys", "next");
    const std::string a = test_content(100, 1);
    server.serve("/files/a.dat", a);
    const std::string manifest =
        json({{"base_url", server.url("/files/")}, {"files", {entry_for("a.dat", a)}}, {"sequence", 3}})
            .dump();
    // The path of the signature meant for one key: the manifest's path, the key's id, then
    // ".minisig".
    const auto own_file = [](const MinisignKey& key) {
        return MANIFEST_PATH + "." + key_id_of(key) + ".minisig";
    };
    const struct {
        const char* name;
        std::vector<const MinisignKey*> stale; // whose own file holds a valid signature of other bytes
        std::vector<const MinisignKey*> missing;
        std::vector<const MinisignKey*> refused; // the launchers of these keys alone
    } cases[] = {
        {"as published", {}, {}, {}},
        {"the next key's file left from before", {&next}, {}, {&next}},
        {"two keys' files left from before", {&old_key, &next}, {}, {&old_key, &next}},
        {"the next key's file missing", {}, {&next}, {&next}},
        // A launcher of the first key takes the signature beside the manifest, which that key made.
        {"the first key's own file left from before", {&first}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.serve(MANIFEST_PATH, manifest);
        // The good state comes first: the common signature by `first`, then one file for each of
        // the three keys. The case's stale and missing files are laid over it, so this order must
        // stay.
        server.serve(MANIFEST_PATH + ".minisig", sign_text(first, manifest));
        for (const MinisignKey* key : {&old_key, &first, &next})
            server.serve(own_file(*key), sign_text(*key, manifest));
        for (const MinisignKey* key : c.stale)
            server.serve(own_file(*key), sign_text(*key, "the manifest before"));
        for (const MinisignKey* key : c.missing)
            server.script(own_file(*key), {Reply::with_status(404)});

        // All three keys go into one run, yet each has to be judged as if a launcher knew that key
        // alone. Otherwise the good signature by `first` would hide the failures of the others.
        const ProcessResult result = check({"--public-key", old_key.public_key, "--public-key",
                                            first.public_key, "--public-key", next.public_key});
        if (c.refused.empty()) {
            EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
            EXPECT_THAT(result.out, HasSubstr("V pořádku."));
            continue;
        }
        EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
        // One error for each key refused: with the files of both `old_key` and `next` stale, the
        // heading reads "Chyby (2):".
        EXPECT_THAT(result.out, HasSubstr("Chyby (" + std::to_string(c.refused.size()) + "):\n"));
        // A key whose own file is missing is one its launcher is told it is too old for.
        for (const MinisignKey* key : c.refused) {
            // The lists hold pointers to the keys above, so the search compares addresses. A
            // missing file and a stale one must give different messages.
            const bool missing = std::find(c.missing.begin(), c.missing.end(), key) != c.missing.end();
            EXPECT_THAT(result.out, HasSubstr("  " + server.url(own_file(*key)) + "\n      " +
                                              (missing ? "Tento spouštěč je zastaralý"
                                                       : "Aktualizace nepochází od provozovatele hry")));
        }
    }
}

// A patch fetches a big file's changed chunks by ranges and checks each against the chunk list: a server
// that sends other bytes there costs every launcher its failed attempts and then the whole file.
TEST_F(QelCheck, FetchesAChunkAsAPatchDoesAndChecksItsDigest) {
    // Small limits give a small file many chunks: with none longer than 16384 bytes, 100000 bytes
    // make at least seven.
    const ChunkParameters small{4096, 8192, 16384};
    const std::string big = test_content(100000, 1);
    const std::string other = test_content(100000, 2);
    const struct {
        const char* name;
        std::string ranges; // what the server sends parts of; the whole file is always `big`
        bool well;
    } cases[] = {
        {"a server that sends the file's parts", big, true},
        {"a server that sends other bytes for every part, with the right headers", other, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A request without a Range header gets the true file, and one with it gets parts of
        // `c.ranges`. In the bad case the digest of the whole file is still right, so the chunk
        // list alone can show the fault.
        RawHttpServer files([&](const RawRequest& request) {
            return file_answer(request, request.header("range").empty() ? big : c.ranges, "\"v1\"");
        });
        server.serve(MANIFEST_PATH, json({{"base_url", files.url("/files/")},
                                          {"files", {chunked_entry_for("big.dat", big, small)}}})
                                        .dump());
        const ProcessResult result = check({"--sha1"});
        if (c.well) {
            EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
            EXPECT_THAT(result.out, HasSubstr("V pořádku."));
        } else {
            EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
            // The text stops before the chunk's number, so the test does not depend on which chunk
            // the program picks.
            EXPECT_THAT(result.out, HasSubstr("  " + files.url("/files/big.dat") + "\n      úsek č. "));
            EXPECT_THAT(result.out, HasSubstr("nesouhlasí se seznamem kousků v manifestu"));
            // Every part the server sends is wrong, yet the file counts as one error.
            EXPECT_THAT(result.out, HasSubstr("Chyby (1):"));
        }
    }
}

} // namespace
