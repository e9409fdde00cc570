/*
 * Decides whether a manifest may be applied to a game folder, and keeps the number by which the
 * folder refuses older releases. check_release reads the manifest's sequence and expiry, walks its
 * entries, then compares the sequence with the one remembered_sequence reads from the folder. It
 * writes nothing: a higher sequence is returned, to be passed to remember_sequence later. That
 * call only writes a temporary and queues its rename, so the folder's number changes when the
 * batch is put in place.
 */
#include "sync/release_check.h"

#include <stdexcept>
#include <string>

#include "manifest/entry_mapping.h"
#include "manifest/utc_time.h"
#include "platform/utf8_path.h"
#include "sync/manifest_signature.h"

namespace {

// A decimal 64-bit number and a line feed fit many times over.
constexpr std::size_t MAX_SEQUENCE_FILE_SIZE = 64;

// Null gives no value instead of an error, so a manifest without a sequence still passes where the
// folder remembers none.
std::optional<std::uint64_t> listed_sequence(const nlohmann::json& value) {
    if (value.is_null())
        return std::nullopt;
    // Values such as -1, 1.5 or "5" in quotes are not unsigned numbers to the JSON library. Zero
    // is refused as well, since remembered_sequence returns 0 for a folder that remembers nothing.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() == 0)
        throw std::runtime_error("Klíč 'sequence' v manifestu není kladné celé číslo: " +
                                 value_excerpt(value));
    return value.get<std::uint64_t>();
}

std::optional<std::int64_t> listed_expiry(const nlohmann::json& value) {
    if (value.is_null())
        return std::nullopt;
    // The type is tested first because get_ref throws its own error on a value that is no string.
    // Both a wrong type and an unreadable time end in the message below.
    const std::optional<std::int64_t> time =
        value.is_string() ? read_rfc3339(value.get_ref<const std::string&>()) : std::nullopt;
    if (!time)
        throw std::runtime_error(
            "Klíč 'expires' v manifestu není čas ve tvaru RFC 3339 (2027-01-31T00:00:00Z): " +
            value_excerpt(value));
    return time;
}

std::optional<std::uint64_t> decimal(const std::string& text) {
    // The digit test keeps out signs and blanks, which stoull would accept: it turns "-1" into the
    // largest number. Twenty digits is the length of 18446744073709551615, the largest 64-bit
    // value, but 99999999999999999999 is as long and overflows, hence the catch below.
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    try {
        return std::stoull(text);
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<std::uint64_t> check_release(const Manifest& manifest, const GameFolder* folder,
                                           std::int64_t now) {
    const std::optional<std::uint64_t> sequence = listed_sequence(manifest.sequence);
    // The manifest is refused from the very second it names, not the one after. A value here also
    // means that `expires` is a string, which the get in the message relies on.
    if (const std::optional<std::int64_t> expires = listed_expiry(manifest.expires);
        expires && now >= *expires)
        throw RefusedUpdate(
            refused_update_text("Aktualizace na serveru je prošlá od " + czech_utc_time(*expires),
                                "expires: " + manifest.expires.get<std::string>()));
    for (std::size_t i = 0; i < manifest.size(); ++i) {
        if (!manifest.path(i))
            continue; // an entry that cannot be read ends the run at its turn
        const ManifestEntry listed = manifest.entry(i);
        if (!listed.sha1)
            throw RefusedUpdate(refused_update_text("Aktualizace na serveru neuvádí u souboru '" +
                                                        listed.path + "' kontrolní součet SHA-1",
                                                    "podepsaný manifest musí mít 'sha1' u každé položky"));
        if (!listed.size_listed)
            throw RefusedUpdate(
                refused_update_text("Aktualizace na serveru neuvádí u souboru '" + listed.path + "' velikost",
                                    "podepsaný manifest musí mít 'size' u každé položky"));
    }
    const std::uint64_t remembered = folder ? remembered_sequence(*folder) : 0;
    // A missing sequence counts as 0. In a folder that remembers 7, a manifest with 6 or with none
    // is refused, 7 passes with nothing new to remember, and 8 is returned.
    if (sequence.value_or(0) < remembered)
        throw RefusedUpdate(refused_update_text(
            "Server nabízí starší vydání aktualizace, než jaké už tato složka hry má",
            "sequence " + (sequence ? std::to_string(*sequence) : std::string("chybí")) + ", složka má " +
                std::to_string(remembered) + " v souboru " + std::string(SEQUENCE_FILE_NAME)));
    if (sequence && *sequence > remembered)
        return sequence;
    return std::nullopt;
}

std::uint64_t remembered_sequence(const GameFolder& folder) {
    const std::filesystem::path place = path_from_utf8(SEQUENCE_FILE_NAME);
    // Only an absent file counts as 0. Damaged content throws further down, because taking it for
    // 0 would let the folder accept older releases.
    if (folder.status(place).kind == PlaceStatus::Kind::nothing)
        return 0;
    // One byte over the limit, so a file that is too long fills the buffer and then fails the
    // length test in decimal, without being read to its end.
    std::string text(MAX_SEQUENCE_FILE_SIZE + 1, '\0');
    std::size_t length = 0;
    {
        File file = folder.open_for_reading(place);
        // A read may bring less than was asked for, so reading goes on until one brings nothing or
        // the buffer is full.
        while (length < text.size()) {
            const std::size_t count = file.read_some(std::span(text).subspan(length));
            if (count == 0)
                break;
            length += count;
        }
    }
    text.resize(length);
    if (text.ends_with('\n'))
        text.pop_back();
    const std::optional<std::uint64_t> sequence = decimal(text);
    if (!sequence || *sequence == 0)
        throw std::runtime_error(
            "Soubor " + path_to_utf8(folder.shown(place)) +
            ", ve kterém si spouštěč pamatuje vydání aktualizace, je poškozený. Ve složce "
            "hry se nic nezměnilo; když ho smažeš, spouštěč přijme kterékoli podepsané "
            "vydání. (čekám v něm kladné celé číslo)");
    return *sequence;
}

void remember_sequence(const GameFolder& folder, std::uint64_t sequence, RenameBatches& renames) {
    // Written beside under the name of a download's temporary, which no manifest entry may take. It goes
    // into place with the first batch of the release's files, ahead of them: until then a power cut leaves
    // the folder as the release before left it, and from then on the folder refuses every older release.
    const std::filesystem::path place = path_from_utf8(SEQUENCE_FILE_NAME);
    const std::filesystem::path temporary = std::filesystem::path(place).concat(PART_SUFFIX);
    folder.remove_file(temporary);
    File file = folder.create_new(temporary);
    const std::string text = std::to_string(sequence) + "\n";
    file.write_all(text);
    // This only starts the writeback. The batch flushes the temporary before it renames it.
    file.write_out();
    file.close();
    // With no entry given, a failed rename comes out as a FileError, which ends the run, and not
    // as a RenameFailed to be retried. Renames keep the order they were added in, so this call has
    // to come before the first entry's.
    renames.add(std::nullopt, temporary, place, text.size());
}
