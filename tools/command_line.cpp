/*
 * Splits a tool's arguments into options and positional arguments, then answers --help, --version
 * and usage errors the same way for each tool that calls start_tool. The constructor looks up each
 * option in the tool's table and files its values under the long name, which has(), value() and
 * values() then search. start_tool parses first, answers the two standard options next and only
 * then hands the line to the tool's own callback.
 */
#include "command_line.h"

#include <algorithm>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/arguments.h"
#include "sync/settings.h"

namespace {

const OptionSpec* find_option(std::span<const OptionSpec> options, std::string_view argument) {
    const auto match = std::find_if(options.begin(), options.end(), [&](const OptionSpec& option) {
        // An option without a short form has an empty short_name, which must not count as a match.
        return option.name == argument || (!option.short_name.empty() && option.short_name == argument);
    });
    return match == options.end() ? nullptr : &*match;
}

} // namespace

CommandLine::CommandLine(const std::vector<std::string>& args, std::span<const OptionSpec> options) {
    bool options_ended = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string argument = args[i];
        // An empty argument and "-" are too short to be options; after "--" even "-x" is
        // positional.
        if (options_ended || argument.size() < 2 || argument[0] != '-') {
            positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        std::optional<std::string> inline_value;
        // Only long options are split, at the first '=': "--name=a=b" gives "a=b", and "--name="
        // gives an empty value, which is not a missing one. "-o=FILE" is looked up whole.
        if (const auto equals = argument.find('='); argument.starts_with("--") && equals != argument.npos) {
            inline_value = argument.substr(equals + 1);
            argument.resize(equals);
        }
        const OptionSpec* option = find_option(options, argument);
        if (!option)
            throw UsageError{"neznámá volba " + argument};
        if (!option->takes_value) {
            if (inline_value)
                throw UsageError{argument + " nebere hodnotu"};
            // The empty entry marks the option as given. No key is ever stored with an empty list,
            // which back() in value() relies on.
            given[std::string(option->name)].push_back("");
        } else if (inline_value) {
            given[std::string(option->name)].push_back(*inline_value);
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like, even with a leading dash, and ++i
            // keeps the loop from reading it again.
            given[std::string(option->name)].push_back(args[++i]);
        } else {
            throw UsageError{argument + " čeká hodnotu"};
        }
    }
}

bool CommandLine::has(std::string_view name) const {
    return given.find(name) != given.end();
}

std::optional<std::string> CommandLine::value(std::string_view name) const {
    const auto found = given.find(name);
    if (found == given.end())
        return std::nullopt;
    return found->second.back();
}

std::vector<std::string> CommandLine::values(std::string_view name) const {
    const auto found = given.find(name);
    return found == given.end() ? std::vector<std::string>{} : found->second;
}

std::optional<int> start_tool(int argc, char** argv, std::string_view name, std::string_view usage,
                              std::span<const OptionSpec> options,
                              const std::function<void(const CommandLine&)>& take) {
#ifdef _WIN32
    ::SetConsoleOutputCP(CP_UTF8);
#endif
    constexpr int EXIT_USAGE = 2;
    try {
        const CommandLine line(utf8_arguments(argc, argv), options);
        // Parsing is done by now, so an unknown option is reported even beside --help, but a wrong
        // value that only `take` would notice is not.
        if (line.has("--help")) {
            std::fwrite(usage.data(), 1, usage.size(), stdout);
            return 0;
        }
        if (line.has("--version")) {
            std::fputs(version_text(name).c_str(), stdout);
            return 0;
        }
        take(line);
    } catch (const UsageError& error) {
        // A string_view need not end in a null character, which %s requires.
        const std::string tool(name);
        std::fprintf(stderr, "%s: %s\nNápověda: %s --help\n", tool.c_str(), error.text.c_str(), tool.c_str());
        return EXIT_USAGE;
    }
    return std::nullopt;
}

std::string version_text(std::string_view program) {
    return std::string(program) + " " + LAUNCHER_VERSION +
           " (QeL Orvandel Launcher, spouštěč hry Quellmoor 2.4.1c)\n" +
           public_keys_text(pinned_public_keys()) + "\n";
}
