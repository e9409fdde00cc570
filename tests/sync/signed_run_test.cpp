// Runs of the worker that take only a manifest signed by a pinned minisign key, against the in-process
// HTTPS server: every refusal with its message and nothing written to the game folder, and the runs that
// go through. The signatures are made by the minisign program.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "signature/public_key.h"
#include "support/minisign.h"
#include "support/sync_runs.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "sync/download_thread.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;

// 2027-01-15 08:00:00 UTC, the calendar clock of every run.
constexpr std::int64_t NOW = 1800000000;
// The plain signature address is the manifest's path with ".minisig" after it. SIGNATURE_PATH
// therefore begins with MANIFEST_PATH too, so a test that picks out manifest requests by prefix
// has to exclude it.
const std::string SIGNATURE_PATH = MANIFEST_PATH + ".minisig";
const std::string CONTENT = "the game's program";

// What a player reads when a signature does not hold, then the launcher's own words.
std::string untrusted(const std::string& detail) {
    // The tests compare error messages in full, so a change of the worker's wording has to be
    // repeated here. The words "spouštěč ji proto odmítl", shared with refused(), also have a
    // second use: the first test searches for them to tell a refusal from another error.
    return "Aktualizace nepochází od provozovatele hry, spouštěč ji proto odmítl. Ve složce hry se nic "
           "nezměnilo. Zkus to prosím později znovu; pokud potíž přetrvá, napiš provozovateli hry. (" +
           detail + ")";
}

// What a player reads when a genuine manifest is not to be taken.
std::string refused(const std::string& what, const std::string& detail) {
    return what +
           ", spouštěč ji proto odmítl. Ve složce hry se nic nezměnilo. Zkus to prosím později "
           "znovu; pokud potíž přetrvá, napiš provozovateli hry. (" +
           detail + ")";
}

// What a player reads when the manifest is signed by no key the launcher knows and no signature of a key it
// knows is beside it: first that the launcher is too old, and where a current one is.
std::string too_old(const std::string& detail) {
    return "Tento spouštěč je zastaralý: nezná klíč, kterým provozovatel hry nyní podepisuje aktualizace, a "
           "proto aktualizaci odmítl. Ve složce hry se nic nezměnilo. Aktuální spouštěč najdeš na " +
           std::string(DOWNLOAD_URL) + ". (" + detail + ")";
}

// Parses the public key's text and gives its id in the form the messages and the signature file
// names use, so a test can build both from a key made at run time.
std::string id_of(const MinisignKey& key) {
    return key_id_text(read_public_key(key.public_key).key_id);
}

// `text` with the byte at `at` changed.
std::string one_byte_changed(std::string text, std::size_t at) {
    // The new byte is sure to differ: an 'A' becomes 'B', anything else becomes 'A'. The length
    // stays the same, so only content checks can notice it. `at` must lie inside the text.
    text[at] = text[at] == 'A' ? 'B' : 'A';
    return text;
}

// Each test gets its own server, temporary folder and two key pairs. By default the launcher pins
// `key`; `other` stands for a key it does not know, until a test pins it. The members are built in
// the order they are declared, and the game folder and both keys need `dir` to exist first.
class SignedRun : public ::testing::Test {
protected:
    // Pins one key and fixes the calendar at NOW, so that whether a manifest has expired depends
    // on its own text and not on the day the test runs.
    SyncSettings settings() {
        SyncSettings s = settings_for(server, 2);
        s.public_keys = {key.public_key};
        s.calendar_clock = [] { return NOW; };
        return s;
    }

    // A manifest of the one file "a", with the top-level `extra` keys.
    std::string manifest(const json& extra = {{"sequence", 5}}, json entry = nullptr) {
        // A null `entry` means the ordinary entry for "a", with its digest; a test passes its own
        // entry to leave a field out. With `extra` left out the manifest has sequence 5, while
        // manifest({}) has neither sequence nor expiry.
        json document = {{"base_url", server.url("/files/")},
                         {"files", json::array({entry.is_null() ? entry_for("a", CONTENT) : entry})}};
        for (const auto& [name, value] : extra.items())
            document[name] = value;
        // Equal arguments give equal text, because the keys of a json object are kept sorted. The
        // tables below rely on it: they call manifest() once for the text to serve and once more
        // for the text to sign, and a signature holds for exact bytes.
        return document.dump(2);
    }

    // Serves `manifest_text` and, when there is one, `signature` beside it.
    void publish(const std::string& manifest_text, const std::optional<std::string>& signature) {
        // With no signature this leaves the signature's address as it is. A test that publishes
        // several times on one server must clear what an earlier case left there.
        server.serve("/files/a", CONTENT);
        server.serve(MANIFEST_PATH, manifest_text);
        if (signature)
            server.serve(SIGNATURE_PATH, *signature);
    }

    std::vector<std::string> run(const SyncSettings& s) { return run_sync(game, s); }

    // Writes the text as given, without checking that it is a number, so a test can also leave a
    // damaged file. It has to come after the folder is emptied and before the run.
    void remember(const std::string& sequence) { write_file(game / ".qel-sequence", sequence); }

    TestServer server;
    TempDir dir;
    fs::path game = dir / "game";
    MinisignKey key = make_minisign_key(dir / "keys", "operator");
    MinisignKey other = make_minisign_key(dir / "keys", "someone");
};

TEST_F(SignedRun, RefusesWhatTheOperatorDidNotSignBeforeTouchingTheFolder) {
    const std::string good = manifest();
    const std::string signature = sign_text(key, good);
    const std::string signature_url = server.url(SIGNATURE_PATH);
    // The signature cut in its last line, as a download cut short leaves it.
    const std::string truncated = signature.substr(0, signature.size() - 30);
    const std::size_t comment = signature.find("\ntrusted comment: ") + 20;
    const struct {
        const char* name;
        std::string manifest;
        std::optional<std::string> signature;
        std::optional<std::string> remembered; // the sequence file the folder has
        std::string error;
    } cases[] = {
        {"unsigned", good, std::nullopt, std::nullopt,
         untrusted("manifest není podepsaný, na serveru chybí " + signature_url + " (HTTP 404)")},
        {"signed by another key", good, sign_text(other, good), std::nullopt,
         too_old("podepsáno klíčem " + id_of(other) + ", známé klíče jsou " + id_of(key))},
        {"one byte of the manifest changed", one_byte_changed(good, good.find("\"sha1\"") + 9), signature,
         std::nullopt, untrusted("podpis nesouhlasí s podepsaným obsahem")},
        {"one byte of the trusted comment changed", good, one_byte_changed(signature, comment), std::nullopt,
         untrusted("podpis důvěryhodného komentáře nesouhlasí")},
        {"a signature of another file", good, sign_text(key, "another file"), std::nullopt,
         untrusted("podpis nesouhlasí s podepsaným obsahem")},
        {"not minisign's format", good, "<html>Not Found</html>\n", std::nullopt,
         untrusted("soubor podpisu není ve formátu minisign: počet řádků je 1 místo 4")},
        {"truncated", good, truncated, std::nullopt,
         untrusted("soubor podpisu není ve formátu minisign: čtvrtý řádek není globální podpis v base64")},
        {"oversized", good, signature + std::string(5000, '\n'), std::nullopt,
         untrusted("soubor podpisu " + signature_url + " je delší než 4096 bajtů")},
        {"an older release replayed", good, signature, "6\n",
         refused("Server nabízí starší vydání aktualizace, než jaké už tato složka hry má",
                 "sequence 5, složka má 6 v souboru .qel-sequence")},
        {"a release without a sequence after one with it", manifest({}), sign_text(key, manifest({})), "6\n",
         refused("Server nabízí starší vydání aktualizace, než jaké už tato složka hry má",
                 "sequence chybí, složka má 6 v souboru .qel-sequence")},
        {"a damaged sequence file", good, signature, "pět\n",
         "Soubor " + (game / ".qel-sequence").string() +
             ", ve kterém si spouštěč pamatuje vydání aktualizace, je poškozený. Ve složce hry se nic "
             "nezměnilo; když ho smažeš, spouštěč přijme kterékoli podepsané vydání. (čekám v něm kladné "
             "celé "
             "číslo)"},
        {"expired", manifest({{"sequence", 5}, {"expires", "2027-01-15T07:59:59Z"}}),
         sign_text(key, manifest({{"sequence", 5}, {"expires", "2027-01-15T07:59:59Z"}})), std::nullopt,
         refused("Aktualizace na serveru je prošlá od 15. 1. 2027 07:59:59 UTC",
                 "expires: 2027-01-15T07:59:59Z")},
        {"expiring this very second", manifest({{"expires", "2027-01-15T09:00:00+01:00"}}),
         sign_text(key, manifest({{"expires", "2027-01-15T09:00:00+01:00"}})), std::nullopt,
         refused("Aktualizace na serveru je prošlá od 15. 1. 2027 08:00:00 UTC",
                 "expires: 2027-01-15T09:00:00+01:00")},
        {"an entry without sha1", manifest({}, {{"path", "a"}, {"size", CONTENT.size()}}),
         sign_text(key, manifest({}, {{"path", "a"}, {"size", CONTENT.size()}})), std::nullopt,
         refused("Aktualizace na serveru neuvádí u souboru 'a' kontrolní součet SHA-1",
                 "podepsaný manifest musí mít 'sha1' u každé položky")},
        // A size bounds the download: without one the server could send an endless body.
        {"an entry without size", manifest({}, {{"path", "a"}, {"sha1", sha1_of(CONTENT)}}),
         sign_text(key, manifest({}, {{"path", "a"}, {"sha1", sha1_of(CONTENT)}})), std::nullopt,
         refused("Aktualizace na serveru neuvádí u souboru 'a' velikost",
                 "podepsaný manifest musí mít 'size' u každé položky")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game);
        if (c.remembered)
            remember(*c.remembered);
        server.script(SIGNATURE_PATH, {Reply::with_status(404)});
        publish(c.manifest, c.signature);

        const std::size_t seen_before = server.seen().size();
        EXPECT_THAT(run(settings()),
                    ElementsAre("status: Stahuji manifest...", "error: " + c.error, "done: false"));
        // A refusal stands only after a second look past every cache, which may hold an old manifest or
        // signature.
        const bool refusal = c.error.find("odmítl") != std::string::npos;
        std::vector<SeenRequest> manifests;
        const std::vector<SeenRequest> seen = server.seen();
        for (std::size_t i = seen_before; i < seen.size(); ++i)
            if (seen[i].target.starts_with(MANIFEST_PATH + "?") || seen[i].target == MANIFEST_PATH)
                manifests.push_back(seen[i]);
        ASSERT_EQ(manifests.size(), refusal ? 2u : 1u);
        if (refusal) {
            EXPECT_THAT(manifests[1].target, ::testing::StartsWith(MANIFEST_PATH + "?qel="));
            EXPECT_EQ(manifests[1].cache_control, "no-cache");
        }
        if (c.remembered) {
            EXPECT_THAT(files_below(game), ElementsAre(".qel-sequence"));
            EXPECT_EQ(read_file(game / ".qel-sequence"), *c.remembered);
        } else {
            EXPECT_FALSE(fs::exists(game));
        }
        EXPECT_EQ(server.requests("/files/a"), 0);
    }
}

// The other side of the refusals: each case ends with the file in place and the sequence file
// holding the manifest's number. An equal sequence is accepted, so a folder can be synchronized
// again with the release it has, and an expiry one second after NOW still holds.
TEST_F(SignedRun, TakesWhatAPinnedKeySignedAndRemembersTheHighestSequence) {
    const struct {
        const char* name;
        json extra;
        SignOptions options;
        std::vector<std::string> keys; // empty: the operator's key only
        std::optional<std::string> remembered_before;
        // Without a value the run must leave no sequence file: a manifest with no sequence gives
        // it nothing to remember.
        std::optional<std::string> remembered_after;
    } cases[] = {
        {"the first run", {{"sequence", 5}}, {}, {}, std::nullopt, "5\n"},
        {"a newer sequence", {{"sequence", 5}}, {}, {}, "4\n", "5\n"},
        {"the same sequence again", {{"sequence", 5}}, {}, {}, "5\n", "5\n"},
        {"neither sequence nor expiry", json::object(), {}, {}, std::nullopt, std::nullopt},
        {"not yet expired", {{"sequence", 7}, {"expires", "2027-01-15T08:00:01Z"}}, {}, {}, "6\n", "7\n"},
        {"the second of two pinned keys",
         {{"sequence", 5}},
         {},
         {other.public_key, key.public_key},
         "5\n",
         "5\n"},
        {"minisign's legacy signature",
         {{"sequence", 5}},
         {.legacy = true, .trusted_comment = ""},
         {},
         std::nullopt,
         "5\n"},
        {"a trusted comment of the operator's own",
         {{"sequence", 5}},
         {.legacy = false, .trusted_comment = "vydání 2.4.1c"},
         {},
         std::nullopt,
         "5\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game);
        if (c.remembered_before)
            remember(*c.remembered_before);
        const std::string text = manifest(c.extra);
        // The same string is signed and served. Calling manifest() with other arguments for one of
        // them would break the signature.
        publish(text, sign_text(key, text, c.options));
        SyncSettings s = settings();
        // In the case with two keys the unknown one comes first, so the run must not stop at the
        // first pinned key that does not match.
        if (!c.keys.empty())
            s.public_keys = c.keys;

        const std::vector<std::string> messages = run(s);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), "done: true") << ::testing::PrintToString(messages);
        EXPECT_EQ(read_file(game / "a"), CONTENT);
        if (c.remembered_after)
            EXPECT_EQ(read_file(game / ".qel-sequence"), *c.remembered_after);
        else
            EXPECT_FALSE(fs::exists(game / ".qel-sequence"));
    }
}

TEST_F(SignedRun, WhatACacheKeptOldIsFetchedAgainPastEveryCacheBeforeARefusal) {
    const std::string fresh = manifest({{"sequence", 7}});
    const std::string fresh_signature = sign_text(key, fresh);
    const std::string older = manifest({{"sequence", 5}});
    const std::string expired = manifest({{"sequence", 7}, {"expires", "2027-01-01T00:00:00Z"}});
    const struct {
        const char* name;
        std::string first_manifest;
        std::string first_signature;
    } cases[] = {
        {"an old signature beside the new manifest", fresh, sign_text(key, older)},
        {"an older release than the folder's", older, sign_text(key, older)},
        {"a release that has expired", expired, sign_text(key, expired)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game);
        remember("6\n");
        server.serve("/files/a", CONTENT);
        server.script(MANIFEST_PATH, {Reply::ok(c.first_manifest), Reply::ok(fresh)});
        server.script(SIGNATURE_PATH, {Reply::ok(c.first_signature), Reply::ok(fresh_signature)});
        const std::size_t seen_before = server.seen().size();

        EXPECT_EQ(run(settings()).back(), "done: true");
        EXPECT_EQ(read_file(game / "a"), CONTENT);
        EXPECT_EQ(read_file(game / ".qel-sequence"), "7\n");
        std::vector<std::string> targets;
        const std::vector<SeenRequest> seen = server.seen();
        for (std::size_t i = seen_before; i < seen.size(); ++i)
            if (!seen[i].target.starts_with("/files/")) {
                const std::size_t query = seen[i].target.find("?qel=");
                targets.push_back(query == std::string::npos ? seen[i].target
                                                             : seen[i].target.substr(0, query + 5));
                EXPECT_EQ(seen[i].cache_control, targets.size() > 2 ? "no-cache" : "");
            }
        EXPECT_THAT(targets, ElementsAre(MANIFEST_PATH, SIGNATURE_PATH,
                                         MANIFEST_PATH + "?qel=", SIGNATURE_PATH + "?qel="));
    }
}

// An edge keeps the 404 it met for the pinned key's own signature before the operator published it: a
// launcher is told that it is too old only once a second look past every cache finds none either.
TEST_F(SignedRun, ALauncherIsToldItIsTooOldOnlyAfterASecondLookPastEveryCache) {
    const std::string text = manifest();
    const std::string own_path = MANIFEST_PATH + "." + id_of(key) + ".minisig";
    const struct {
        const char* name;
        std::vector<Reply> own; // what the pinned key's own signature file answers, in turn
        std::string error;      // "": the run goes through
    } cases[] = {
        {"the edge's old 404", {Reply::with_status(404), Reply::ok(sign_text(key, text))}, ""},
        {"none at the origin either",
         {Reply::with_status(404), Reply::with_status(404)},
         too_old("podepsáno klíčem " + id_of(other) + ", známé klíče jsou " + id_of(key))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game);
        publish(text, sign_text(other, text));
        server.script(own_path, c.own);
        const std::size_t seen_before = server.seen().size();

        const std::vector<std::string> messages = run(settings());
        if (c.error.empty())
            EXPECT_EQ(messages.back(), "done: true") << ::testing::PrintToString(messages);
        else
            EXPECT_THAT(messages,
                        ElementsAre("status: Stahuji manifest...", "error: " + c.error, "done: false"));
        std::vector<std::string> own_requests;
        const std::vector<SeenRequest> seen = server.seen();
        for (std::size_t i = seen_before; i < seen.size(); ++i)
            if (seen[i].target.starts_with(own_path))
                own_requests.push_back(seen[i].target.substr(0, own_path.size() + 5) + " " +
                                       seen[i].cache_control);
        EXPECT_THAT(own_requests, ElementsAre(own_path + " ", own_path + "?qel= no-cache"));
    }
}

// An operator moving from one key to another publishes the signature of each under its id: a launcher that
// knows only the old key goes on until the operator retires it, one that knows only the new key works from
// the first day.
TEST_F(SignedRun, AChangeOfKeysNoPlayerNotices) {
    const MinisignKey& old_key = key;
    const MinisignKey& new_key = other;
    const std::string text = manifest();
    const std::string by_old = sign_text(old_key, text);
    const std::string by_new = sign_text(new_key, text);
    const std::string old_id_path = MANIFEST_PATH + "." + id_of(old_key) + ".minisig";
    const std::string new_id_path = MANIFEST_PATH + "." + id_of(new_key) + ".minisig";
    const struct {
        const char* name;
        bool retired; // the old key no longer signs
        std::vector<std::string> pinned;
        std::string error; // "": the run goes through
        int signature_requests;
    } cases[] = {
        {"during the change, a launcher of the old key", false, {old_key.public_key}, "", 1},
        {"during the change, a launcher of both keys",
         false,
         {new_key.public_key, old_key.public_key},
         "",
         1},
        {"during the change, a launcher of the new key", false, {new_key.public_key}, "", 2},
        {"after it, a launcher of the new key", true, {new_key.public_key}, "", 1},
        {"after it, a launcher of the old key",
         true,
         {old_key.public_key},
         too_old("podepsáno klíčem " + id_of(new_key) + ", známé klíče jsou " + id_of(old_key)),
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game);
        server.serve("/files/a", CONTENT);
        server.serve(MANIFEST_PATH, text);
        server.serve(SIGNATURE_PATH, c.retired ? by_new : by_old);
        server.serve(new_id_path, by_new);
        server.script(old_id_path, c.retired ? std::vector<Reply>{Reply::with_status(404)}
                                             : std::vector<Reply>{Reply::ok(by_old)});
        SyncSettings s = settings();
        s.public_keys = c.pinned;
        const std::vector<std::string> messages = run(s);
        if (c.error.empty()) {
            EXPECT_EQ(messages.back(), "done: true");
            EXPECT_EQ(read_file(game / "a"), CONTENT);
        } else {
            EXPECT_THAT(messages,
                        ElementsAre("status: Stahuji manifest...", "error: " + c.error, "done: false"));
        }
        // A run asks for no more signatures than it needs (a refusal, twice as many: once past the caches).
        EXPECT_EQ(server.requests(SIGNATURE_PATH) + server.requests(old_id_path) +
                      server.requests(new_id_path),
                  c.error.empty() ? c.signature_requests : 2 * c.signature_requests);
    }
}

// A refusal at the first of two manifest addresses may be that address's alone: the next one is asked, and
// checked in full; when it gives none either, the player is told the first refusal.
TEST_F(SignedRun, ARefusalAtOneManifestAddressLeavesTheNextItsTurn) {
    const std::string first_path = "/portal/manifest.json";
    // A captive portal answers every request with its own page.
    const std::string portal = "<html><body>Přihlaste se k síti hotelu</body></html>\n";
    const std::string fresh = manifest({{"sequence", 7}});
    const std::string older = manifest({{"sequence", 5}});
    const std::string expired = manifest({{"sequence", 7}, {"expires", "2027-01-01T00:00:00Z"}});
    const std::string not_minisign =
        untrusted("soubor podpisu není ve formátu minisign: počet řádků je 1 místo 4");
    const std::string older_refused =
        refused("Server nabízí starší vydání aktualizace, než jaké už tato složka "
                "hry má",
                "sequence 5, složka má 6 v souboru .qel-sequence");
    const struct {
        const char* name;
        std::string first_manifest;
        std::string first_signature;
        std::string second_manifest;
        std::string second_signature;
        std::string error; // "": the second address's release is taken
    } cases[] = {
        {"a captive portal", portal, portal, fresh, sign_text(key, fresh), ""},
        {"a signature of other bytes", fresh, sign_text(key, older), fresh, sign_text(key, fresh), ""},
        {"an older release than the folder's", older, sign_text(key, older), fresh, sign_text(key, fresh),
         ""},
        {"an expired release", expired, sign_text(key, expired), fresh, sign_text(key, fresh), ""},
        {"a captive portal, then an older release", portal, portal, older, sign_text(key, older),
         not_minisign},
        {"an older release, then a captive portal", older, sign_text(key, older), portal, portal,
         older_refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game);
        remember("6\n");
        server.serve("/files/a", CONTENT);
        server.serve(first_path, c.first_manifest);
        server.serve(first_path + ".minisig", c.first_signature);
        server.serve(MANIFEST_PATH, c.second_manifest);
        server.serve(SIGNATURE_PATH, c.second_signature);
        SyncSettings s = settings();
        s.manifest_urls = {server.url(first_path), server.url(MANIFEST_PATH)};

        const std::vector<std::string> messages = run(s);
        if (c.error.empty()) {
            EXPECT_EQ(messages.back(), "done: true") << ::testing::PrintToString(messages);
            EXPECT_EQ(read_file(game / ".qel-sequence"), "7\n");
        } else {
            EXPECT_THAT(messages,
                        ElementsAre("status: Stahuji manifest...", "error: " + c.error, "done: false"));
            EXPECT_EQ(read_file(game / ".qel-sequence"), "6\n");
        }
        // Each refusal stands only after its address's second look past every cache.
        EXPECT_EQ(server.requests(first_path), 2);
        EXPECT_EQ(server.requests(MANIFEST_PATH), c.error.empty() ? 1 : 2);
    }
}

// Beside the manifest, a signature by a key the launcher does not pin; of the two keys it pins, the first's
// file is damaged, stale or too long, as a missed copy or an edge leaves it: the second's is taken when it
// holds, and only when none holds is the first failure told.
TEST_F(SignedRun, ABadSignatureOfOnePinnedKeyHidesNoGoodOneOfTheNext) {
    const MinisignKey third = make_minisign_key(dir / "keys", "third");
    const std::string text = manifest();
    const std::string first_path = MANIFEST_PATH + "." + id_of(key) + ".minisig";
    const std::string second_path = MANIFEST_PATH + "." + id_of(third) + ".minisig";
    const Reply damaged = Reply::ok("<html>Přihlaste se k síti</html>\n");
    const Reply stale = Reply::ok(sign_text(key, manifest({{"sequence", 4}})));
    const Reply too_long = Reply::ok(sign_text(key, text) + std::string(5000, '\n'));
    const Reply good = Reply::ok(sign_text(third, text));
    const std::string not_minisign = "soubor podpisu není ve formátu minisign: počet řádků je 1 místo 4";
    const struct {
        const char* name;
        Reply first;
        Reply second;
        std::string error; // "": the run goes through
    } cases[] = {
        {"the first damaged", damaged, good, ""},
        {"the first stale", stale, good, ""},
        {"the first too long", too_long, good, ""},
        {"the first not served", Reply::with_status(503), good, ""},
        {"the first missing, the second damaged", Reply::with_status(404), damaged, untrusted(not_minisign)},
        {"the first damaged, the second stale", damaged,
         Reply::ok(sign_text(third, manifest({{"sequence", 4}}))), untrusted(not_minisign)},
        {"the first too long, the second damaged", too_long, damaged,
         untrusted("soubor podpisu " + server.url(first_path) + " je delší než 4096 bajtů")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game);
        publish(text, sign_text(other, text));
        server.script(first_path, {c.first});
        server.script(second_path, {c.second});
        SyncSettings s = settings();
        s.public_keys = {key.public_key, third.public_key};
        const std::vector<std::string> messages = run(s);
        if (c.error.empty()) {
            EXPECT_EQ(messages.back(), "done: true") << ::testing::PrintToString(messages);
            EXPECT_TRUE(fs::exists(game / "a") && read_file(game / "a") == CONTENT);
        } else {
            EXPECT_THAT(messages,
                        ElementsAre("status: Stahuji manifest...", "error: " + c.error, "done: false"));
        }
    }
}

// An empty list of keys switches off the signature together with the rules that go with it: the
// digest requirement, the expiry and the sequence.
TEST_F(SignedRun, WithoutAKeyNoSignatureIsAskedForAndNothingIsChecked) {
    // Not signed, no digest, expired, an older sequence: all taken as before signatures existed.
    publish(manifest({{"sequence", 1}, {"expires", "2000-01-01T00:00:00Z"}},
                     {{"path", "a"}, {"size", CONTENT.size()}}),
            std::nullopt);
    remember("6\n");
    SyncSettings s = settings();
    s.public_keys.clear();

    const std::vector<std::string> messages = run(s);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "done: true");
    EXPECT_EQ(read_file(game / "a"), CONTENT);
    // The run neither refuses sequence 1 against the remembered 6 nor lowers the file to 1, so a
    // later run with a key still has the higher number to compare with.
    EXPECT_EQ(read_file(game / ".qel-sequence"), "6\n");
    EXPECT_EQ(server.requests(SIGNATURE_PATH), 0);
}

} // namespace
