// qel_manifest: writes the update manifest of a game folder, for the operator who publishes the game.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "command_line.h"
#include "manifest/chunker.h"
#include "manifest/manifest_builder.h"
#include "manifest_summary.h"
#include "platform/file.h"
#include "platform/replace_file.h"
#include "platform/utf8_path.h"
#include "release_options.h"

namespace {

// Builds one JSON manifest from a game folder and writes it to a file or to standard output.
// read_options turns the command line into an Options; describe_tree walks the folder with it,
// passes over the output file and its signatures, and gathers one entry per remaining file. main
// turns the whole document into text before it writes a byte, so a failure while describing leaves
// an earlier output as it was. Messages go to standard error, which keeps them out of a manifest
// sent to standard output.
constexpr unsigned MANIFEST_MODE = 0644; // the web server that publishes it must be able to read it

constexpr char USAGE[] =
    "Použití: qel_manifest --base-url URL [--mirror URL]... [--sequence N] [--expires TIME] [--no-chunks]\n"
    "                    [-o FILE] [--] GAME_DIR\n"
    "\n"
    "Vypíše manifest aktualizací pro složku hry GAME_DIR: každý soubor s cestou, velikostí a SHA-1,\n"
    "seřazené podle cesty; u souborů od 4 MiB výš i jejich kousky (délku a SHA-1 každého), aby\n"
    "spouštěč mohl stáhnout jen ty, které se změnily.\n"
    "\n"
    "  --base-url URL           adresa http(s), pod kterou server soubory hry nabízí (povinná)\n"
    "  --mirror URL             další adresa se stejnými soubory (zrcadlo); lze zadat víckrát\n"
    "  --sequence N             pořadové číslo vydání, které s každým vydáním roste (kladné celé\n"
    "                           číslo; výchozí je nynější čas v sekundách od roku 1970)\n"
    "  --expires TIME           čas RFC 3339, od kterého spouštěč manifest odmítne\n"
    "                           (např. 2027-01-31T00:00:00Z; výchozí: nikdy)\n"
    "  --no-chunks              nevypíše kousky velkých souborů\n"
    "  -o, --output FILE        zapíše manifest do FILE (najednou, bez polovičatého souboru);\n"
    "                           bez této volby nebo s FILE \"-\" jde manifest na výstup; leží-li\n"
    "                           FILE ve složce hry, vynechá ho i podpisy vedle něj (FILE.minisig,\n"
    "                           FILE.<id klíče>.minisig)\n"
    "  -h, --help               tato nápověda\n"
    "  --version                verze programu\n"
    "\n"
    "Na chybový výstup vypíše, co manifest obsahuje: počet souborů a jejich velikost, soubory se\n"
    "seznamem kousků, pořadové číslo vydání a platnost.\n"
    "\n"
    "Návratový kód: 0 po úspěchu, 1 když složku nelze popsat nebo manifest zapsat, 2 při chybném\n"
    "použití.\n";

// Each row holds the long name, the short one ("" for none) and whether a value follows: --output
// takes one, --no-chunks does not.
constexpr OptionSpec OPTIONS[] = {
    {"--base-url", "", true},   {"--mirror", "", true},   {"--sequence", "", true}, {"--expires", "", true},
    {"--no-chunks", "", false}, {"--output", "-o", true}, {"--help", "-h", false},  {"--version", "", false},
};

struct Options {
    std::string base_url;
    ManifestRelease release;
    std::optional<ChunkParameters> chunking = DEFAULT_CHUNKING; // no value: no chunk lists
    std::optional<std::string> output;                          // no value: standard output
    std::string game_dir;
};

Options read_options(const CommandLine& line) {
    Options options;
    options.base_url = read_base_url(line);
    options.release = read_release(line);
    if (line.has("--no-chunks"))
        options.chunking.reset();
    // "-" leaves `output` without a value, just as a missing option does, so describe_tree has
    // nothing to leave out and main prints to standard output. A file really called "-" can still
    // be named as "./-".
    if (const auto output = line.value("--output")) {
        if (output->empty())
            throw UsageError{"--output čeká název souboru"};
        if (*output != "-")
            options.output = *output;
    }
    if (line.arguments().size() != 1 || line.arguments()[0].empty())
        throw UsageError{"čekám právě jednu složku hry GAME_DIR"};
    options.game_dir = line.arguments()[0];
    return options;
}

// Why `file` stays out of the manifest written to `output`, or nothing: `output` itself, and the signatures
// beside it ("FILE.minisig", "FILE.<key id>.minisig"), when they lie in the tree being described. They
// change with every publication, and a manifest cannot list its own digest.
std::optional<std::string> left_out_because(const GameFile& file, const std::filesystem::path& output) {
    // Whole folder paths are compared, so only direct neighbours of the output can be left out:
    // with the output at game/manifest.json, game/data/manifest.json stays in the manifest.
    if (file.source.parent_path() != output.parent_path())
        return std::nullopt;
    const std::string name = path_to_utf8(file.source.filename());
    const std::string output_name = path_to_utf8(output.filename());
    if (name == output_name)
        return "je to výstupní soubor";
    // The added dot keeps longer names apart: for manifest.json, "manifest.json.minisig" matches
    // both tests (they share the dot), while "manifest.json2.minisig" fails the first and
    // "manifest.json.old" the second.
    if (name.starts_with(output_name + ".") && name.ends_with(".minisig"))
        return "je to podpis výstupního souboru";
    return std::nullopt;
}

nlohmann::ordered_json describe_tree(const Options& options) {
    const std::filesystem::path game_dir = path_from_utf8(options.game_dir);
    std::optional<std::filesystem::path> output;
    if (options.output) {
        // Compared with the files found, whose folders are canonical; a path that cannot be resolved (a
        // folder without the right to look in) is compared as it stands.
        std::error_code error;
        // Made absolute first, because a bare "manifest.json" has an empty parent path that would
        // equal no folder found. weakly_canonical then also accepts an output that does not exist
        // yet, and reports trouble in `error` instead of throwing.
        output = std::filesystem::absolute(path_from_utf8(*options.output));
        if (auto resolved = std::filesystem::weakly_canonical(*output, error); !error)
            output = std::move(resolved);
    }
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const GameFile& file : find_game_files(game_dir)) {
        if (const auto why = output ? left_out_because(file, *output) : std::nullopt) {
            std::fprintf(stderr, "qel_manifest: vynechávám %s: %s\n", file.path.c_str(), why->c_str());
            continue;
        }
        entries.push_back(describe_file(file, options.chunking));
    }
    // Counted after the leaving out, so a folder that holds nothing but an earlier manifest and
    // its signatures is refused as well.
    if (entries.empty())
        throw std::runtime_error("Ve složce hry není žádný soubor: " + options.game_dir);
    return manifest_document(options.base_url, options.release, std::move(entries));
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (const auto status = start_tool(argc, argv, "qel_manifest", USAGE, OPTIONS,
                                       [&](const CommandLine& line) { options = read_options(line); }))
        return *status;
    try {
        const nlohmann::ordered_json manifest = describe_tree(options);
        // dump throws on a string that is not valid UTF-8; here that still happens before the
        // output is touched.
        const std::string text = manifest.dump(2) + "\n";
        if (options.output) {
            replace_file(path_from_utf8(*options.output), text, MANIFEST_MODE);
        } else if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
            // A failed flush ends here too: standard output is buffered, so a full disk may show
            // only then, and without the check the program would return 0 for a cut manifest.
            throw std::runtime_error("Nelze zapsat na výstup");
        }
        // Printed last, so the summary appears only for a manifest that has been written.
        std::fprintf(stderr, "qel_manifest: %s\n", manifest_summary(manifest).c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qel_manifest: %s\n", error.what());
        return 1;
    }
    return 0;
}
