#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The command line of the tools, read by one set of rules: "--name VALUE" or "--name=VALUE"; a short name
// takes its value as the next argument ("-o FILE"); "--" ends the options; "-" alone is an argument (which
// means standard output where a tool writes a file).

struct UsageError {
    std::string text;
};

struct OptionSpec {
    std::string_view name;       // "--manifest-url"
    std::string_view short_name; // "-o", or empty
    bool takes_value = false;
};

class CommandLine {
public:
    // Reads `args`, the program name first. Throws UsageError for an unknown option, a missing value, or a
    // value given to an option that takes none.
    CommandLine(const std::vector<std::string>& args, std::span<const OptionSpec> options);

    // True when the option (by its long name) was given.
    bool has(std::string_view name) const;
    // The value given to the option last, or no value.
    std::optional<std::string> value(std::string_view name) const;
    // Every value given to the option, in order (for an option that may be given more than once).
    std::vector<std::string> values(std::string_view name) const;
    // The arguments that are no options, in order.
    const std::vector<std::string>& arguments() const { return positional; }

private:
    std::map<std::string, std::vector<std::string>, std::less<>> given;
    std::vector<std::string> positional;
};

// The start of every tool: switches a Windows console to UTF-8 and reads the command line by the rules
// above. --help prints `usage` and --version the version on standard output, and the tool is to end with
// 0; a wrong command line prints the reason and a pointer to --help on standard error, and the tool is to
// end with 2. Otherwise `take` reads the options (throwing UsageError for a wrong value) and no value
// comes back.
std::optional<int> start_tool(int argc, char** argv, std::string_view name, std::string_view usage,
                              std::span<const OptionSpec> options,
                              const std::function<void(const CommandLine&)>& take);

// What every tool prints for --version: "NAME VERSION" and the launcher it belongs to, then the keys that
// must sign the manifest (public_keys_text).
std::string version_text(std::string_view program);
