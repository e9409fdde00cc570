#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// A signature of the manifest, as minisign wrote it.
struct ManifestSignature {
    std::filesystem::path key_file; // the secret key that made it
    std::string key_id;             // as minisign prints it
    std::string text;               // the ".minisig" file
};

// Whether minisign asks for a secret key's password before it signs with it.
enum class KeyPassword {
    none,    // made with "minisign -G -W", or its password removed with "minisign -C -W"
    asked,   // encrypted with a key derived from the password (scrypt)
    unknown, // the file cannot be read, or is not in minisign's form: minisign says what is wrong with it
};

// Reads from the secret key file `key_file` whether it has a password, without the password: the algorithm
// of the key derivation in its second line, "Sc" (scrypt) or two zero bytes (none). Its key id cannot be
// read in the same way: minisign encrypts it with the key.
KeyPassword secret_key_password(const std::filesystem::path& key_file);

// What the operator is told around each key's signing; either may be empty.
struct SigningNotes {
    std::function<void(std::size_t key)> before; // right before minisign signs with keys[key], and may ask
    std::function<void(std::size_t key, const std::string& key_id)> after; // once keys[key] has signed
};

// Signs `manifest` with each of the secret key files `keys`, in order, by running
// `minisign -S -s KEY -m MANIFEST -x SIGNATURE` (the program `minisign`) with the signature written into
// `work_folder` and removed again once read; minisign asks on the terminal for the password of a key that has
// one, after `notes.before`. Throws std::runtime_error naming the key file when minisign cannot be started,
// fails, or writes no signature in its form, and when two keys have one id.
std::vector<ManifestSignature> sign_manifest(const std::string& minisign,
                                             const std::filesystem::path& manifest,
                                             const std::vector<std::filesystem::path>& keys,
                                             const std::filesystem::path& work_folder,
                                             const SigningNotes& notes = {});
