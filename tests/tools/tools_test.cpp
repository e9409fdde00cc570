// What the command-line tools have in common: the same rules for the command line, --help, --version.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"
#include "sync/settings.h"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// Runs four command-line programs as child processes and holds each of them to one contract. One
// test asks for help and version and expects status 0, the text on standard output and nothing on
// standard error. The other gives bad options and expects status 2 with the streams the other way
// round. Both build the expected text from the program's file name.
const std::vector<std::string> TOOLS = {QEL_SYNC_PATH, QEL_MANIFEST_PATH, QEL_CHECK_PATH, QEL_PUBLISH_PATH};

std::string name_of(const std::string& path) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so a bare name comes back whole.
    return path.substr(path.rfind('/') + 1);
}

TEST(Tools, HelpAndVersionGoToStandardOutput) {
    for (const std::string& tool : TOOLS) {
        SCOPED_TRACE(name_of(tool));
        for (const char* help : {"--help", "-h"}) {
            const ProcessResult result = run_process({tool, help});
            EXPECT_EQ(result.exit_status, 0);
            EXPECT_THAT(result.out, HasSubstr("Použití: " + name_of(tool)));
            EXPECT_THAT(result.out, HasSubstr("--version"));
            EXPECT_THAT(result.err, IsEmpty());
        }
        const ProcessResult version = run_process({tool, "--version"});
        EXPECT_EQ(version.exit_status, 0);
        // The version line, then the keys that must sign the manifest.
        const std::string keys = public_keys_text(pinned_public_keys()) + "\n";
        // An assertion that stops the test, because the subtraction below would wrap if the output
        // were shorter than the keys. The leading newline makes the keys start on their own line.
        ASSERT_THAT(version.out, ::testing::EndsWith("\n" + keys));
        EXPECT_THAT(
            version.out.substr(0, version.out.size() - keys.size()),
            MatchesRegex(name_of(tool) + " [0-9]+\\.[0-9]+\\.[0-9]+ \\(QeL Orvandel Launcher.*\\)\n"));
        EXPECT_THAT(version.err, IsEmpty());
    }
}

TEST(Tools, RefuseTheSameWrongCommandLinesWithStatusTwo) {
    // Unknown options, long and short, then a value given to options that take none.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"-x"},
        {"--help=yes"},
        {"--version=1"},
    };
    for (const std::string& tool : TOOLS) {
        for (const auto& args : cases) {
            SCOPED_TRACE(name_of(tool) + " " + ::testing::PrintToString(args));
            std::vector<std::string> command = {tool};
            command.insert(command.end(), args.begin(), args.end());
            const ProcessResult result = run_process(command);
            EXPECT_EQ(result.exit_status, 2);
            EXPECT_THAT(result.err, HasSubstr(name_of(tool) + ": "));
            EXPECT_THAT(result.err, HasSubstr("Nápověda: " + name_of(tool) + " --help"));
            EXPECT_THAT(result.out, IsEmpty());
        }
    }
}

} // namespace
