// The signature reader and checker on signatures that minisign 0.11 made once for these tests (the engine's
// tests make theirs with minisign at test time). Runs on both systems.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "signature/minisig.h"
#include "signature/public_key.h"
#include "signature/signature_error.h"
#include "signature/verify.h"

namespace {

// "minisign -G -W": the public key file said "minisign public key ABD6FE9351796B10".
const std::string KEY = "RWQQa3lRk/7Wq02n3T825jqgqYmYPRZwcRri1F/cdonqDj7Hxo+k8DYE";
// A key that parses but has another id than KEY, so it can stand for a known key that did not make
// the signatures below.
const std::string OTHER_KEY = "RWQBAgMEBQYHCAECAwQFBgcIAQIDBAUGBwgBAgMEBQYHCAECAwQFBgcI";
// The line feed is part of the signed bytes. Changing anything here makes both signatures below
// fail, and they would have to be made again with the secret key of KEY.
const std::string MESSAGE = "QeL manifest\n";
// "minisign -S -t prehashed", over MESSAGE: the "ED" kind.
const std::string PREHASHED = "untrusted comment: signature from minisign secret key\n"
                              "RUQQa3lRk/7Wq/4nR9SQfxaQnCOJFrOHV9hEUB2vQnL1KcoylNjwbE6JHLQbtth9yX32dUAww7hU/"
                              "LX3axW0g9+8Ix469DisSQ0=\n"
                              "trusted comment: prehashed\n"
                              "wd5ej1TvPtoRvURXALu80vx7hg0zkqc19nDuGfFQT6wNCgkG+pd94Z4jH3qTQqEX1zKgNG/"
                              "ljuFszpQ4wCDyDw==\n";
// "minisign -S -l -t legacy", over MESSAGE: the "Ed" kind.
const std::string LEGACY = "untrusted comment: signature from minisign secret key\n"
                           "RWQQa3lRk/7Wq7TaJEdSyLwXblVFxUDO56Mt+rbqF0DMipJknG+412OAVcF5blKjyK9baQgS+vEu/"
                           "fvJFNbC0Wv/Rlw3ePeJVAM=\n"
                           "trusted comment: legacy\n"
                           "N2Hwt23Ke75OA36VC3GDxV3eyTLQlJxleXdnC3CyFsmec5MzIM+NnWDq04bR9jNtAzY73zFyZVTPUyV/"
                           "+XuFDg==\n";

// Turns the refusal of a call into its text, so that a test can compare messages. A call that
// succeeds gives "no refusal", which matches no expected message; an exception of another type
// passes through and fails the test.
std::string refusal(const auto& call) {
    try {
        call();
    } catch (const SignatureError& error) {
        return error.what();
    }
    return "no refusal";
}

// Changes the first occurrence only. If `from` is not in the text, find gives npos and replace
// throws std::out_of_range, so a case that no longer fits its fixture fails instead of testing
// unchanged text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

TEST(PublicKey, ReadsTheLineOfAPubFileAndShowsItsIdAsMinisignDoes) {
    // Blanks in front and the line end behind are accepted here, while a blank inside the key is
    // refused below.
    const PublicKey key = read_public_key("  " + KEY + "\r\n");
    EXPECT_EQ(key_id_text(key.key_id), "ABD6FE9351796B10");
    EXPECT_EQ(key.key[0], 0x4d); // the 32 bytes after the algorithm and the id
    EXPECT_EQ(key_id_text(read_public_key(OTHER_KEY).key_id), "807060504030201");
}

TEST(PublicKey, ShowsAnIdWithoutLeadingZerosAsMinisignsPrintfDoes) {
    // minisign prints the id with "%llX" of the bytes read as a little-endian number.
    const struct {
        // The bytes are read from the last to the first: 24 55 99 AA 02 14 C3 06 becomes
        // 06C31402AA995524 and loses its leading zero. Zeros further inside stay, so 00 01
        // followed by zeros gives "100", and an id of zeros alone still shows one digit.
        KeyId id;
        const char* text;
    } cases[] = {
        {{0x24, 0x55, 0x99, 0xAA, 0x02, 0x14, 0xC3, 0x06}, "6C31402AA995524"},
        {{0x10, 0x6B, 0x79, 0x51, 0x93, 0xFE, 0xD6, 0xAB}, "ABD6FE9351796B10"},
        {{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "1"},
        {{0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "100"},
        {{}, "0"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "FFFFFFFFFFFFFFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(key_id_text(c.id), c.text);
    }
}

TEST(PublicKey, RefusesWhatIsNoMinisignPublicKey) {
    // Algorithm, id and key are 2 + 8 + 32 = 42 bytes, which base64 writes as exactly 56
    // characters without padding. That is why 55 characters, 57 characters and a closing "=" are
    // all refused.
    const std::vector<std::string> cases = {
        "",
        "untrusted comment: minisign public key ABD6FE9351796B10",
        KEY.substr(0, 55),                                          // one character short
        KEY + "A",                                                  // one too many
        KEY.substr(0, 55) + "=",                                    // padding where a character belongs
        replaced(KEY, "RWQ", "RUQ"),                                // "ED" is a kind of signature, not of key
        replaced(KEY, "Wq02", "Wq 02"),                             // a blank inside
        "RWQQa3lRk_7Wq02n3T825jqgqYmYPRZwcRri1F_cdonqDj7Hxo-k8DYE", // the URL-safe alphabet
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        // Only the start of the message is compared, so the rest of its wording is left open.
        EXPECT_THAT(refusal([&] { read_public_key(text); }), ::testing::StartsWith("veřejný klíč '"));
    }
}

TEST(Minisig, ReadsBothKindsWithLineFeedsOrCrLf) {
    const Minisig prehashed = read_minisig(PREHASHED);
    EXPECT_TRUE(prehashed.prehashed);
    EXPECT_EQ(key_id_text(prehashed.key_id), "ABD6FE9351796B10");
    EXPECT_EQ(prehashed.trusted_comment, "prehashed");
    // This text has mixed line ends: the third line gets CR LF and the last line loses its line
    // feed. The "==" pattern hits only the fourth line, as the second ends in a single "=". The
    // comment must come back without the carriage return.
    const Minisig legacy = read_minisig(replaced(replaced(LEGACY, "legacy\n", "legacy\r\n"), "==\n", "=="));
    EXPECT_FALSE(legacy.prehashed);
    EXPECT_EQ(legacy.trusted_comment, "legacy");
}

TEST(Minisig, RefusesWhatIsNotInMinisignsForm) {
    const std::string prefix = "soubor podpisu není ve formátu minisign: ";
    const struct {
        std::string text;
        std::string why;
    } cases[] = {
        {"", "počet řádků je 0 místo 4"},
        {"<html>404</html>", "počet řádků je 1 místo 4"},
        {PREHASHED + "\n", "počet řádků je 5 místo 4"},
        {PREHASHED.substr(0, PREHASHED.size() - 40), "čtvrtý řádek není globální podpis v base64"},
        {PREHASHED.substr(2), "první řádek nezačíná \"untrusted comment: \""},
        {replaced(PREHASHED, "trusted comment: prehashed", "comment: prehashed"),
         "třetí řádek nezačíná \"trusted comment: \""},
        {replaced(PREHASHED, "RUQQ", "RUQQQ"), "druhý řádek není podpis v base64"},
        {replaced(PREHASHED, "RUQQ", "RVQQ"), "neznámý algoritmus podpisu"},
        {replaced(PREHASHED, "prehashed", std::string("pre\0hashed", 10)), "obsahuje nulový bajt"},
        {std::string(MAX_MINISIG_SIZE + 1, '\n'), "je delší než 4096 bajtů"},
    };
    // Each text breaks one rule and must get the message of that rule. Dropping the first two
    // characters turns "untrusted comment: " into "trusted comment: ", which is wrong for line
    // one. Cutting 40 characters shortens the fourth line but leaves four lines. The oversized
    // text of line feeds would also fail the line count, so its message shows that the size is
    // checked first. The NUL case gives its length, since the literal would otherwise end at the
    // NUL.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(refusal([&] { read_minisig(c.text); }), prefix + c.why);
    }
}

TEST(Verify, TakesBothKindsByAnyOfTheKeysAndGivesBackTheTrustedComment) {
    // The matching key stands second, so a check that looked only at the first key would fail
    // here.
    const std::vector<PublicKey> keys = {read_public_key(OTHER_KEY), read_public_key(KEY)};
    EXPECT_EQ(verify_signature(MESSAGE, read_minisig(PREHASHED), keys), "prehashed");
    EXPECT_EQ(verify_signature(MESSAGE, read_minisig(LEGACY), keys), "legacy");
}

TEST(Verify, RefusesAnotherKeyAnotherMessageAndAChangedComment) {
    const std::vector<PublicKey> keys = {read_public_key(KEY)};
    const std::vector<PublicKey> others = {read_public_key(OTHER_KEY)};
    for (const std::string& signature : {PREHASHED, LEGACY}) {
        SCOPED_TRACE(signature);
        const Minisig minisig = read_minisig(signature);
        // The key is looked up by its id, and the message names the id in the signature as well as
        // the known ones.
        EXPECT_EQ(refusal([&] { verify_signature(MESSAGE, minisig, others); }),
                  "podepsáno klíčem ABD6FE9351796B10, známé klíče jsou 807060504030201");
        // This message has the same length as the signed one and differs in one letter; the next
        // has one byte more.
        EXPECT_EQ(refusal([&] { verify_signature("QeL manifesT\n", minisig, keys); }),
                  "podpis nesouhlasí s podepsaným obsahem");
        EXPECT_EQ(refusal([&] { verify_signature(MESSAGE + " ", minisig, keys); }),
                  "podpis nesouhlasí s podepsaným obsahem");
        Minisig changed = minisig;
        // Flips the lowest bit of the last character, so "prehashed" becomes "prehashee" and
        // "legacy" becomes "legacx". The signature over the message still holds; only the second
        // signature, which covers the trusted comment, can notice, hence the different error text.
        changed.trusted_comment.back() ^= 1;
        EXPECT_EQ(refusal([&] { verify_signature(MESSAGE, changed, keys); }),
                  "podpis důvěryhodného komentáře nesouhlasí");
        // The other kind's prefix on the same bytes: the signature no longer holds.
        changed = minisig;
        // The copy above has put the comment back, so the flag is the only difference. It decides
        // whether the signature is checked against the message itself or its digest.
        changed.prehashed = !changed.prehashed;
        EXPECT_EQ(refusal([&] { verify_signature(MESSAGE, changed, keys); }),
                  "podpis nesouhlasí s podepsaným obsahem");
    }
}

} // namespace
