// qel_manifest: writes the update manifest of a game folder, for the operator who publishes the game.

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/arguments.h"
#include "platform/file.h"
#include "platform/replace_file.h"
#include "sync/entry_mapping.h"
#include "sync/manifest_builder.h"

namespace {

constexpr int EXIT_USAGE = 2;
constexpr unsigned MANIFEST_MODE = 0644; // the web server that publishes it must be able to read it

constexpr char USAGE[] =
    "Použití: qel_manifest --base-url URL [-o FILE] GAME_DIR\n"
    "\n"
    "Vypíše manifest aktualizací pro složku hry GAME_DIR: každý soubor s cestou, velikostí a SHA-1,\n"
    "seřazené podle cesty. Soubory .part vynechá.\n"
    "\n"
    "  --base-url URL   adresa http(s), pod kterou server soubory hry nabízí (povinná)\n"
    "  -o FILE          zapíše manifest do FILE (najednou, bez polovičatého souboru) místo na výstup\n"
    "  --help           tato nápověda\n"
    "\n"
    "Návratový kód: 0 po úspěchu, 1 když složku nelze popsat, 2 při chybném použití.\n";

struct UsageError {
    std::string text;
};

struct Options {
    bool help = false;
    std::string base_url;
    std::optional<std::string> output;
    std::string game_dir;
};

Options parse_options(const std::vector<std::string>& args) {
    Options options;
    std::vector<std::string> positional;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string argument = args[i];
        const auto value = [&] {
            if (i + 1 >= args.size())
                throw UsageError{argument + " čeká hodnotu"};
            return args[++i];
        };
        if (argument == "--help" || argument == "-h")
            options.help = true;
        else if (argument == "--base-url")
            options.base_url = value();
        else if (argument.starts_with("--base-url="))
            options.base_url = argument.substr(11);
        else if (argument == "-o" || argument == "--output")
            options.output = value();
        else if (argument.size() > 1 && argument[0] == '-' && argument != "-")
            throw UsageError{"neznámá volba " + argument};
        else
            positional.push_back(argument);
    }
    if (options.help)
        return options;
    if (options.base_url.empty())
        throw UsageError{"chybí --base-url"};
    try {
        remote_url(options.base_url, "x");
    } catch (const std::exception& error) {
        throw UsageError{error.what()};
    }
    if (positional.size() != 1 || positional[0].empty())
        throw UsageError{"čekám právě jednu složku hry GAME_DIR"};
    if (options.output && options.output->empty())
        throw UsageError{"-o čeká název souboru"};
    options.game_dir = positional[0];
    return options;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parse_options(utf8_arguments(argc, argv));
    } catch (const UsageError& error) {
        std::fprintf(stderr, "qel_manifest: %s\nNápověda: qel_manifest --help\n", error.text.c_str());
        return EXIT_USAGE;
    }
    if (options.help) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    try {
        const std::string text =
            build_manifest(path_from_utf8(options.game_dir), options.base_url).dump(2) + "\n";
        if (options.output) {
            replace_file(path_from_utf8(*options.output), text, MANIFEST_MODE);
        } else if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
            throw std::runtime_error("Nelze zapsat na výstup");
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qel_manifest: %s\n", error.what());
        return 1;
    }
    return 0;
}
