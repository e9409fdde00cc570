// The rules by which both tools read their command line.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_line.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The last field says whether an option takes a value; the refusals tested below rely on it being
// false for --json and true for --output.
constexpr OptionSpec OPTIONS[] = {
    {"--json", "", false},
    {"--output", "-o", true},
    {"--help", "-h", false},
};

// Puts a program name in front, so that tests list only what follows it.
CommandLine read(std::vector<std::string> args) {
    args.insert(args.begin(), "tool");
    return CommandLine(args, OPTIONS);
}

// Returns the text of the UsageError, or "(accepted)" if parsing succeeds, so a line that should
// have been refused shows up as a plain string mismatch.
std::string refusal(std::vector<std::string> args) {
    try {
        read(std::move(args));
    } catch (const UsageError& error) {
        return error.text;
    }
    return "(accepted)";
}

TEST(CommandLine, TakesAValueInEitherFormAndTheLastOneCounts) {
    // All four spellings must read the same. In the last, "first" given through -o is replaced by
    // the later --output=a.json, so both forms set one value.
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
    // An equals sign with nothing after it counts as an empty value, while a bare --output is
    // refused.
    EXPECT_EQ(read({"--output="}).value("--output"), "");
    EXPECT_EQ(read({"--output", "-"}).value("--output"), "-");
}

TEST(CommandLine, KeepsArgumentsThatAreNoOptions) {
    EXPECT_THAT(read({"-", "a"}).arguments(), ElementsAre("-", "a"));
    // The first -- ends the options and is dropped; whatever follows stays as an argument, even a
    // second --.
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
    // The message repeats the option as typed, -o and not --output.
    EXPECT_EQ(refusal({"dir", "-o"}), "-o čeká hodnotu");
}

} // namespace
