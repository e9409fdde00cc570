#pragma once

#include <filesystem>
#include <string>

// Signatures made by the real minisign program, so that the tests show that the launcher takes what an
// operator's minisign writes.

// A key pair of minisign: its secret key file, and the public key as the "RW..." line.
struct MinisignKey {
    std::filesystem::path secret_file;
    std::string public_key;
};

// Makes a new key pair without a password in `folder` (`minisign -G -W`), in files named after `name`.
MinisignKey make_minisign_key(const std::filesystem::path& folder, const std::string& name);

// Makes a new key pair whose secret key has `password` (`minisign -G`, the password typed on a terminal,
// where minisign asks for it). Each use of such a key costs minisign about a second or more: its password
// is stretched with scrypt at a fixed cost.
MinisignKey make_minisign_key_with_password(const std::filesystem::path& folder, const std::string& name,
                                            const std::string& password);

// The key id as minisign prints it in the public key file's comment ("6C31402AA995524").
std::string key_id_of(const MinisignKey& key);

// How minisign is to sign.
struct SignOptions {
    bool legacy = false; // "-l": the signature over the file itself ("Ed"), not over its digest ("ED")
    std::string trusted_comment; // "-t"; empty: minisign's own (a time stamp and the file's name)
};

// Signs `file` with `key`, writing "{file}.minisig"; returns that file's text.
std::string sign_file(const MinisignKey& key, const std::filesystem::path& file,
                      const SignOptions& options = {});

// The text of a ".minisig" file for `content`, signed with `key` (through a file beside its secret key).
std::string sign_text(const MinisignKey& key, const std::string& content, const SignOptions& options = {});
