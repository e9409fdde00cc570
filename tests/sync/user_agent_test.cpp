// What every request calls the launcher, so that an operator's access log tells which launchers are out
// there: a build with one key from one with two, and both from a build that trusts any manifest.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "signature/public_key.h"
#include "sync/settings.h"

namespace {

TEST(UserAgent, NamesTheLaunchersVersionTheSystemAndTheIdsOfItsKeys) {
    const std::string key = "RWQQa3lRk/7Wq02n3T825jqgqYmYPRZwcRri1F/cdonqDj7Hxo+k8DYE";
    const std::string other = "RWQBAgMEBQYHCAECAwQFBgcIAQIDBAUGBwgBAgMEBQYHCAECAwQFBgcI";
    const std::string id = key_id_text(read_public_key(key).key_id);
    const std::string other_id = key_id_text(read_public_key(other).key_id);
    const std::string launcher = std::string("QeL-Launcher/") + LAUNCHER_VERSION + " (" +
#ifdef _WIN32
                                 "Windows";
#else
                                 "Linux";
#endif
    const struct {
        std::vector<std::string> keys;
        std::string expected;
    } cases[] = {
        {{}, launcher + "; no keys)"},
        {{key}, launcher + "; keys " + id + ")"},
        {{other, key}, launcher + "; keys " + other_id + " " + id + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(user_agent(c.keys), c.expected);
    }
    EXPECT_NE(std::string(LAUNCHER_VERSION), "2.4.1c") << "the launcher's own version, not the game's";
}

} // namespace
