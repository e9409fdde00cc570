// The rules by which both tools read their command line, and the values some of their options take.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "byte_rate.h"
#include "command_line.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each row gives the long name, the short form or "" where there is none, and whether a value must
// follow; --output is the one row here that takes a value.
constexpr OptionSpec OPTIONS[] = {
    {"--json", "", false},
    {"--output", "-o", true},
    {"--help", "-h", false},
};

CommandLine read(std::vector<std::string> args) {
    // Stands in for argv[0], which the parser passes over: the tests below never find "tool" among
    // the arguments.
    args.insert(args.begin(), "tool");
    return CommandLine(args, OPTIONS);
}

// Returns the text of the UsageError that reading throws. An accepted line gives "(accepted)",
// which matches no expected message, so a missing refusal fails the comparison.
std::string refusal(std::vector<std::string> args) {
    try {
        read(std::move(args));
    } catch (const UsageError& error) {
        return error.text;
    }
    return "(accepted)";
}

TEST(CommandLine, TakesAValueInEitherFormAndTheLastOneCounts) {
    // The first list spells out its type because the loop cannot deduce one from bare braces. In
    // the last, -o and --output set the same option, so "a.json" replaces "first".
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--output", "a.json", "dir"},
                                                 {"--output=a.json", "dir"},
                                                 {"-o", "a.json", "dir"},
                                                 {"-o", "first", "--output=a.json", "dir"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const CommandLine line = read(args);
        EXPECT_EQ(line.value("--output"), "a.json");
        EXPECT_THAT(line.arguments(), ElementsAre("dir"));
        EXPECT_FALSE(line.has("--json"));
    }
    // An empty text after "=" still counts as a value, and a lone "-" is taken as one, not as an
    // option.
    EXPECT_EQ(read({"--output="}).value("--output"), "");
    EXPECT_EQ(read({"--output", "-"}).value("--output"), "-");
}

TEST(CommandLine, KeepsArgumentsThatAreNoOptions) {
    EXPECT_THAT(read({"-", "a"}).arguments(), ElementsAre("-", "a"));
    // The first "--" ends the options and is dropped; whatever follows is an argument, even --json
    // or a second "--".
    EXPECT_THAT(read({"--", "--json", "-o"}).arguments(), ElementsAre("--json", "-o"));
    EXPECT_THAT(read({"--json", "--", "--"}).arguments(), ElementsAre("--"));
    EXPECT_THAT(read({""}).arguments(), ElementsAre(""));
    EXPECT_TRUE(read({"-h"}).has("--help"));
    EXPECT_THAT(read({}).arguments(), IsEmpty());
}

TEST(CommandLine, RefusesWhatNoToolTakes) {
    EXPECT_EQ(refusal({"--bogus"}), "neznámá volba --bogus");
    EXPECT_EQ(refusal({"-x"}), "neznámá volba -x");
    EXPECT_EQ(refusal({"--json=yes"}), "--json nebere hodnotu");
    EXPECT_EQ(refusal({"--output"}), "--output čeká hodnotu");
    // The message names the option as it was typed, -o and not --output.
    EXPECT_EQ(refusal({"dir", "-o"}), "-o čeká hodnotu");
}

TEST(ByteRate, ReadsTheFormsOfCurlWgetRsyncAndAria2InBinaryUnits) {
    const struct {
        const char* text;
        std::uint64_t bytes_per_second;
    } cases[] = {
        {"0", 0},
        {"1", 1},
        {"250000", 250000},
        {"500K", 500 * 1024},
        {"500k", 500 * 1024},
        {"2M", 2 * 1024 * 1024},
        {"1.5m", 1536 * 1024},
        {"0.5K", 512},
        {"1G", 1024ull * 1024 * 1024},
        {"007", 7},
        {"1048576G", 1024ull * 1024 * 1024 * 1024 * 1024},
    };
    // A fraction is scaled by its unit: 1.5m is 1.5 * 1024 K = 1536 * 1024 bytes. The largest
    // case, 1048576G, is 2^20 * 2^30 = 2^50.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_byte_rate("--limit-rate", c.text), c.bytes_per_second);
    }
}

TEST(ByteRate, RefusesEveryOtherText) {
    // "0.5" fails although "0.5K" is taken as 512, and 1048577G is just one G above the largest
    // rate accepted above.
    for (const char* text : {"", " 1", "1 ", "-1", "+1", "K", "1KB", "2MB", "1KiB", "2 M", "1.", ".5", "1,5",
                             "1e6", "1K5", "0.5", "2T", "1048577G", "99999999999999999999999"}) {
        SCOPED_TRACE(text);
        try {
            read_byte_rate("--limit-rate", text);
            // Without this, a text wrongly accepted would pass unnoticed; it records the failure
            // and lets the loop go on to the remaining texts.
            ADD_FAILURE() << "taken";
        } catch (const UsageError& error) {
            EXPECT_EQ(error.text,
                      "--limit-rate čeká počet bajtů za sekundu, třeba 500K nebo 2M (K = 1024 B, M = "
                      "1024 K), ne '" +
                          std::string(text) + "'");
        }
    }
}

} // namespace
