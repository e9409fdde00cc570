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
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "sync/download_thread.h"
#include "support/sync_runs.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;

// 2027-01-15 08:00:00 UTC, the calendar clock of every run.
constexpr std::int64_t NOW = 1800000000;
const std::string SIGNATURE_PATH = MANIFEST_PATH + ".minisig";
const std::string CONTENT = "the game's program";

// What a player reads when a signature does not hold, then the launcher's own words.
std::string untrusted(const std::string& detail) {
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

// What a launcher adds when the manifest is signed by no key it knows.
const std::string TOO_OLD = " Možná je tento spouštěč zastaralý a nezná klíč, kterým provozovatel nyní "
                            "podepisuje: aktuální spouštěč najdeš na " +
                            std::string(DOWNLOAD_URL) + ".";

std::string id_of(const MinisignKey& key) {
    return key_id_text(read_public_key(key.public_key).key_id);
}

// `text` with the byte at `at` changed.
std::string one_byte_changed(std::string text, std::size_t at) {
    text[at] = text[at] == 'A' ? 'B' : 'A';
    return text;
}

class SignedRun : public ::testing::Test {
protected:
    SyncSettings settings() {
        SyncSettings s = settings_for(server, 2);
        s.public_keys = {key.public_key};
        s.calendar_clock = [] { return NOW; };
        return s;
    }

    // A manifest of the one file "a", with the top-level `extra` keys.
    std::string manifest(const json& extra = {{"sequence", 5}}, json entry = nullptr) {
        json document = {{"base_url", server.url("/files/")},
                         {"files", json::array({entry.is_null() ? entry_for("a", CONTENT) : entry})}};
        for (const auto& [name, value] : extra.items())
            document[name] = value;
        return document.dump(2);
    }

    // Serves `manifest_text` and, when there is one, `signature` beside it.
    void publish(const std::string& manifest_text, const std::optional<std::string>& signature) {
        server.serve("/files/a", CONTENT);
        server.serve(MANIFEST_PATH, manifest_text);
        if (signature)
            server.serve(SIGNATURE_PATH, *signature);
    }

    std::vector<std::string> run(const SyncSettings& s) { return run_sync(game, s); }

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
         untrusted("podepsáno klíčem " + id_of(other) + ", známé klíče jsou " + id_of(key)) + TOO_OLD},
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

        EXPECT_THAT(run(settings()),
                    ElementsAre("status: Stahuji manifest...", "error: " + c.error, "done: false"));
        if (c.remembered) {
            EXPECT_THAT(files_below(game), ElementsAre(".qel-sequence"));
            EXPECT_EQ(read_file(game / ".qel-sequence"), *c.remembered);
        } else {
            EXPECT_FALSE(fs::exists(game));
        }
        EXPECT_EQ(server.requests("/files/a"), 0);
    }
}

TEST_F(SignedRun, TakesWhatAPinnedKeySignedAndRemembersTheHighestSequence) {
    const struct {
        const char* name;
        json extra;
        SignOptions options;
        std::vector<std::string> keys; // empty: the operator's key only
        std::optional<std::string> remembered_before;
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
        publish(text, sign_text(key, text, c.options));
        SyncSettings s = settings();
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
    EXPECT_EQ(read_file(game / ".qel-sequence"), "6\n");
    EXPECT_EQ(server.requests(SIGNATURE_PATH), 0);
}

} // namespace
