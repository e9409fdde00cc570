// What a minisign secret key file tells without its password, read from keys the real minisign made.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "publish/manifest_signing.h"
#include "support/minisign.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The secret key file's text with `from` in its key line replaced by `to`.
std::string with_key_line_changed(const fs::path& key_file, const std::string& from, const std::string& to) {
    std::string text = read_file(key_file);
    const std::size_t line = text.find('\n') + 1;
    EXPECT_EQ(text.compare(line, from.size(), from), 0) << text;
    return text.replace(line, from.size(), to);
}

TEST(SecretKeyPassword, ReadsWhetherMinisignAsksForThePassword) {
    TempDir dir;
    const MinisignKey locked = make_minisign_key_with_password(dir / "keys", "locked", "secret");
    const MinisignKey plain = make_minisign_key(dir / "keys", "plain");
    std::string crlf = read_file(plain.secret_file);
    for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2))
        crlf.insert(at, "\r");
    // The base64 of the first bytes: "EdS" is "RWRT", then "cB2" is "Y0Iy" and "dB2" would be "ZEIy".
    const struct {
        const char* name;
        std::string text; // empty: the file as minisign made it
        fs::path file;
        KeyPassword expected;
    } cases[] = {
        {"minisign -G, with a password", "", locked.secret_file, KeyPassword::asked},
        {"minisign -G -W", "", plain.secret_file, KeyPassword::none},
        {"with CR LF", crlf, dir / "crlf.key", KeyPassword::none},
        {"another key derivation", with_key_line_changed(locked.secret_file, "RWRTY0Iy", "RWRTZEIy"),
         dir / "other.key", KeyPassword::unknown},
        {"another algorithm", with_key_line_changed(locked.secret_file, "RWRT", "RVRT"),
         dir / "algorithm.key", KeyPassword::unknown},
        {"cut short", read_file(locked.secret_file).substr(0, 100), dir / "short.key", KeyPassword::unknown},
        {"the public key", "", fs::path(locked.secret_file).replace_extension(".pub"), KeyPassword::unknown},
        {"no comment", read_file(plain.secret_file).substr(read_file(plain.secret_file).find('\n') + 1),
         dir / "bare.key", KeyPassword::unknown},
        {"no file", "", dir / "none.key", KeyPassword::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.text.empty())
            write_file(c.file, c.text);
        EXPECT_EQ(secret_key_password(c.file), c.expected);
    }
}

} // namespace
