/*
 * Splits the text of a minisign signature into its fields and checks its form only; no signature
 * is verified here. The cheap checks of size, null bytes, line count and prefixes come before any
 * base64 is decoded, and the first one that fails throws. The lines are views into the caller's
 * text, while the returned Minisig holds its own copies.
 */
#include "signature/minisig.h"

#include <cstring>
#include <vector>

#include "base64.h"
#include "signature/signature_error.h"

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// The bytes behind the signature line: the algorithm, the key id, the signature.
constexpr std::size_t SIGNATURE_BYTES = 2 + KEY_ID_SIZE + 64;

SignatureError not_minisign(const std::string& why) {
    return SignatureError("soubor podpisu není ve formátu minisign: " + why);
}

// The lines of `text`, each without its LF or CR LF; a last line without one counts too.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        // A final line break adds no line, so "a\nb\n" and "a\nb" both give two; an empty line in
        // between does count.
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace

Minisig read_minisig(std::string_view text) {
    if (text.size() > MAX_MINISIG_SIZE)
        throw not_minisign("je delší než " + std::to_string(MAX_MINISIG_SIZE) + " bajtů");
    if (text.find('\0') != std::string_view::npos)
        throw not_minisign("obsahuje nulový bajt");
    const std::vector<std::string_view> lines = lines_of(text);
    if (lines.size() != 4)
        throw not_minisign("počet řádků je " + std::to_string(lines.size()) + " místo 4");
    if (!lines[0].starts_with(UNTRUSTED_PREFIX))
        throw not_minisign("první řádek nezačíná \"untrusted comment: \"");
    if (!lines[2].starts_with(TRUSTED_PREFIX))
        throw not_minisign("třetí řádek nezačíná \"trusted comment: \"");

    unsigned char bytes[SIGNATURE_BYTES];
    // Succeeds only when the line decodes to exactly SIGNATURE_BYTES, so the fixed offsets used
    // below stay within `bytes`.
    if (!decode_base64(lines[1], bytes))
        throw not_minisign("druhý řádek není podpis v base64");
    Minisig minisig;
    // The two algorithm names differ only in the case of the second letter; "Ed" leaves
    // `prehashed` at its default false.
    if (std::memcmp(bytes, "ED", 2) == 0)
        minisig.prehashed = true;
    else if (std::memcmp(bytes, "Ed", 2) != 0)
        throw not_minisign("neznámý algoritmus podpisu");
    std::memcpy(minisig.key_id.data(), bytes + 2, KEY_ID_SIZE);
    std::memcpy(minisig.signature.data(), bytes + 2 + KEY_ID_SIZE, minisig.signature.size());
    minisig.trusted_comment = lines[2].substr(TRUSTED_PREFIX.size());
    if (!decode_base64(lines[3], minisig.global_signature))
        throw not_minisign("čtvrtý řádek není globální podpis v base64");
    return minisig;
}
