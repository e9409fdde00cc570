#include "publish/manifest_signing.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/run_program.h"
#include "platform/utf8_path.h"
#include "publish/public_files.h"
#include "signature/base64.h"
#include "signature/minisig.h"
#include "signature/public_key.h"

namespace {

// A secret key file is a comment line and one line of base64: the signature algorithm ("Ed"), the key
// derivation's ("Sc" or none), the checksum's ("B2"), the derivation's salt and limits (32, 8 and 8 bytes),
// then the key id, the key and its checksum (8, 64 and 32 bytes), which a password encrypts.
constexpr std::size_t SECRET_KEY_BYTES = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;
// Far more than the comment minisign writes (at most 1024 bytes) and the key.
constexpr std::uint64_t MAX_SECRET_KEY_FILE_SIZE = 4096;

// The second line of `text`, without a CR before its LF.
std::string_view second_line(std::string_view text) {
    const std::size_t start = text.find('\n');
    if (start == std::string_view::npos)
        return {};
    std::string_view line = text.substr(start + 1);
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

// One key's signature of `manifest`, written by minisign to `signature`.
ManifestSignature sign_with(const std::string& minisign, const std::filesystem::path& manifest,
                            const std::filesystem::path& key_file, const std::filesystem::path& signature) {
    const std::string key = path_to_utf8(key_file);
    // What this program said so far comes before minisign's question for a password.
    std::fflush(stderr);
    const int status =
        run_program(minisign, {"-S", "-s", key, "-m", path_to_utf8(manifest), "-x", path_to_utf8(signature)});
    if (status != 0)
        throw std::runtime_error("Podepsání klíčem " + key + " se nezdařilo: " + minisign +
                                 " skončil s kódem " + std::to_string(status));
    ManifestSignature made{key_file, "", ""};
    try {
        made.text = read_public_file(signature, MAX_MINISIG_SIZE);
        made.key_id = key_id_text(read_minisig(made.text).key_id);
    } catch (const std::exception& error) {
        throw std::runtime_error("Podpis klíčem " + key + ", který měl zapsat " + minisign +
                                 ", nelze přečíst: " + error.what());
    }
    remove_tree(signature); // the caller writes it under the name launchers fetch
    return made;
}

std::runtime_error one_id(const ManifestSignature& first, const ManifestSignature& second) {
    return std::runtime_error("Klíče " + path_to_utf8(first.key_file) + " a " +
                              path_to_utf8(second.key_file) + " mají totéž id " + first.key_id +
                              "; každý klíč zadej jen jednou");
}

} // namespace

KeyPassword secret_key_password(const std::filesystem::path& key_file) {
    std::string text;
    try {
        text = read_public_file(key_file, MAX_SECRET_KEY_FILE_SIZE);
    } catch (const std::exception&) {
        return KeyPassword::unknown; // minisign, which reads it next, gives the reason
    }
    std::array<unsigned char, SECRET_KEY_BYTES> key{};
    if (!text.starts_with("untrusted comment: ") || !decode_base64(second_line(text), key) ||
        std::memcmp(key.data(), "Ed", 2) != 0)
        return KeyPassword::unknown;
    const unsigned char* derivation = key.data() + 2;
    if (std::memcmp(derivation, "Sc", 2) == 0)
        return KeyPassword::asked;
    if (derivation[0] == 0 && derivation[1] == 0)
        return KeyPassword::none;
    return KeyPassword::unknown;
}

std::vector<ManifestSignature> sign_manifest(const std::string& minisign,
                                             const std::filesystem::path& manifest,
                                             const std::vector<std::filesystem::path>& keys,
                                             const std::filesystem::path& work_folder,
                                             const SigningNotes& notes) {
    std::vector<ManifestSignature> signatures;
    for (std::size_t index = 0; index < keys.size(); ++index) {
        if (notes.before)
            notes.before(index);
        ManifestSignature made = sign_with(minisign, manifest, keys[index],
                                           work_folder / ("signature-" + std::to_string(index + 1)));
        for (const ManifestSignature& earlier : signatures)
            if (earlier.key_id == made.key_id)
                throw one_id(earlier, made);
        if (notes.after)
            notes.after(index, made.key_id);
        signatures.push_back(std::move(made));
    }
    return signatures;
}
