#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A signature of the manifest, as minisign wrote it.
struct ManifestSignature {
    std::filesystem::path key_file; // the secret key that made it
    std::string key_id;             // as minisign prints it
    std::string text;               // the ".minisig" file
};

// Signs `manifest` with each of the secret key files `keys`, in order, by running
// `minisign -S -s KEY -m MANIFEST -x SIGNATURE` (the program `minisign`) with the signature written into
// `work_folder` and removed again once read; minisign asks on the terminal for the password of a key that has
// one. Throws std::runtime_error naming the key file when minisign cannot be started, fails, or writes no
// signature in its form, and when two keys have one id.
std::vector<ManifestSignature> sign_manifest(const std::string& minisign,
                                             const std::filesystem::path& manifest,
                                             const std::vector<std::filesystem::path>& keys,
                                             const std::filesystem::path& work_folder);
