#include "publish/manifest_signing.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>

#include "platform/run_program.h"
#include "platform/utf8_path.h"
#include "publish/public_files.h"
#include "signature/minisig.h"
#include "signature/public_key.h"

namespace {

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

std::vector<ManifestSignature> sign_manifest(const std::string& minisign,
                                             const std::filesystem::path& manifest,
                                             const std::vector<std::filesystem::path>& keys,
                                             const std::filesystem::path& work_folder) {
    std::vector<ManifestSignature> signatures;
    for (std::size_t index = 0; index < keys.size(); ++index) {
        ManifestSignature made = sign_with(minisign, manifest, keys[index],
                                           work_folder / ("signature-" + std::to_string(index + 1)));
        for (const ManifestSignature& earlier : signatures)
            if (earlier.key_id == made.key_id)
                throw one_id(earlier, made);
        signatures.push_back(std::move(made));
    }
    return signatures;
}
