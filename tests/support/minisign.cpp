/*
 * Runs the minisign program to make key pairs and signatures for tests. Both key makers have it
 * write a .key and a .pub file side by side in one folder, then read the public key back, so a
 * MinisignKey holds the secret key as a path but the public key as text. Signing hands that path
 * to minisign and returns the text of the .minisig file it wrote. A run that fails ends in a
 * runtime_error that carries minisign's own output.
 */
#include "support/minisign.h"

#include <stdexcept>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

ProcessResult run_minisign(const std::vector<std::string>& arguments) {
    // Debian's minisign (scripts/packages.sh installs it); run_process takes a path.
    std::vector<std::string> command = {"/usr/bin/minisign"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ProcessResult result = run_process(command, 60);
    // A run killed at the 60 second limit ends here too, with status 137 (128 + 9 for SIGKILL).
    if (result.exit_status != 0)
        throw std::runtime_error("minisign failed: " + result.err + result.out);
    return result;
}

// The key pair minisign has made in `folder`, in files named after `name`.
MinisignKey key_made(const std::filesystem::path& folder, const std::string& name) {
    const std::filesystem::path public_file = folder / (name + ".pub");
    const std::vector<std::string> lines = lines_of(read_file(public_file));
    // The key is the second line, after a comment, so lines[1] exists only once this check has
    // passed.
    if (lines.size() != 2)
        throw std::runtime_error("minisign wrote an unexpected public key file " + public_file.string());
    return {folder / (name + ".key"), lines[1]};
}

} // namespace

MinisignKey make_minisign_key(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::create_directories(folder);
    // "-W" leaves out the password, since run_process gives an empty standard input that could
    // answer no question; "-f" lets a second call with the same name replace the pair.
    run_minisign({"-G", "-W", "-f", "-p", (folder / (name + ".pub")).string(), "-s",
                  (folder / (name + ".key")).string()});
    return key_made(folder, name);
}

MinisignKey make_minisign_key_with_password(const std::filesystem::path& folder, const std::string& name,
                                            const std::string& password) {
    std::filesystem::create_directories(folder);
    // It asks twice: "Password: " and "Password (one more time): ".
    const ProcessResult result =
        run_in_terminal({"/usr/bin/minisign", "-G", "-f", "-p", (folder / (name + ".pub")).string(), "-s",
                         (folder / (name + ".key")).string()},
                        60, 100, {"Password", {password + "\n", password + "\n"}});
    if (result.exit_status != 0)
        throw std::runtime_error("minisign failed: " + result.out);
    return key_made(folder, name);
}

std::string key_id_of(const MinisignKey& key) {
    // The key doesn't carry this path, so the two files must stay in one folder under one stem:
    // "k/test.key" leads to "k/test.pub".
    const std::filesystem::path public_file =
        std::filesystem::path(key.secret_file).replace_extension(".pub");
    const std::string comment = lines_of(read_file(public_file))[0];
    // The id is the last word of the comment line, whatever words come before it.
    return comment.substr(comment.rfind(' ') + 1);
}

std::string sign_file(const MinisignKey& key, const std::filesystem::path& file, const SignOptions& options) {
    const std::filesystem::path signature = file.string() + ".minisig";
    std::vector<std::string> arguments = {"-S",          "-s", key.secret_file.string(), "-m",
                                          file.string(), "-x", signature.string()};
    if (options.legacy)
        arguments.push_back("-l");
    if (!options.trusted_comment.empty())
        arguments.insert(arguments.end(), {"-t", options.trusted_comment});
    run_minisign(arguments);
    return read_file(signature);
}

std::string sign_text(const MinisignKey& key, const std::string& content, const SignOptions& options) {
    // The name is fixed, so calls with keys from one folder share this file and its signature and
    // must not overlap.
    const std::filesystem::path file = key.secret_file.parent_path() / "signed-content";
    write_file(file, content);
    return sign_file(key, file, options);
}
