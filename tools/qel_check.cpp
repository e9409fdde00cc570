// qel_check: checks a publication as the launchers will meet it, for the operator, after every publication.

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "command_line.h"
#include "manifest/utc_time.h"
#include "net/http_client.h"
#include "platform/format.h"
#include "publication_check.h"
#include "server_options.h"

namespace {

// The text for --help. It is kept apart from OPTIONS, so a new option has to be added to both, and
// the exit codes at its end have to match what main and start_tool return.
constexpr char USAGE[] =
    "Použití: qel_check [--manifest-url URL]... [--ca-file FILE] [--public-key KEY]... [--sha1]\n"
    "                   [--timeout SECONDS] [--launcher PLATFORM]\n"
    "\n"
    "Zkontroluje vydání hry tak, jak je potkají spouštěče: stáhne manifest a jeho podpis, ověří je,\n"
    "a u každého souboru na adrese z manifestu i na každém zrcadle zjistí, že tam je, má velikost\n"
    "z manifestu a že server posílá části souboru, jak je potřebují navázání přerušeného stahování\n"
    "a stahování jen změněných úseků. Vypíše, co je špatně, s přesnou adresou.\n"
    "\n"
    "  --manifest-url URL       adresa manifestu místo vestavěné; lze zadat víckrát\n"
    "  --ca-file FILE           soubor PEM s certifikáty CA místo systémového úložiště\n"
    "  --public-key KEY         veřejný klíč minisign (řádek RW...), kterým musí být manifest\n"
    "                           podepsán, místo vestavěných; lze zadat víckrát\n"
    "  --sha1                   stáhne každý soubor celý a ověří i jeho SHA-1\n"
    "  --timeout SECONDS        nejdelší čekání na server (výchozí 30)\n"
    "  --launcher PLATFORM      manifest je vydání samotného spouštěče pro PLATFORM\n"
    "                           (windows-x86_64): zkontroluje ho, jak ho vezme spouštěč té platformy\n"
    "  -h, --help               tato nápověda\n"
    "  --version                verze programu\n"
    "\n"
    "Návratový kód: 0 když je vše v pořádku (i s varováním), 1 když je něco špatně nebo manifest\n"
    "nelze ověřit, 2 při chybném použití.\n";

// The last field says whether the option takes a value. CommandLine refuses an option that is not
// in this table before read_options can see it; --help and --version are answered in start_tool.
constexpr OptionSpec OPTIONS[] = {
    {"--manifest-url", "", true}, {"--ca-file", "", true},  {"--public-key", "", true},
    {"--sha1", "", false},        {"--timeout", "", true},  {"--launcher", "", true},
    {"--help", "-h", false},      {"--version", "", false},
};

// "1 soubor", "2 soubory", "5 souborů", as Czech counts.
std::string files_text(std::size_t count) {
    // The whole number decides, not its last digit: 0, 5 and 22 all take "souborů".
    const char* word = count == 1 ? "soubor" : count >= 2 && count <= 4 ? "soubory" : "souborů";
    return std::to_string(count) + " " + word;
}

// Filled by the callback of start_tool and used by main once the command line is accepted.
struct Options {
    SyncSettings settings;
    bool every_byte = false;
    std::optional<std::string> launcher_platform;
};

Options read_options(const CommandLine& line) {
    Options options;
    read_server_options(line, options.settings);
    options.every_byte = line.has("--sha1");
    options.launcher_platform = line.value("--launcher");
    // "--launcher=" yields an empty text, which is not the same as leaving the option out: it
    // would turn the launcher check on with no platform.
    if (options.launcher_platform && options.launcher_platform->empty())
        throw UsageError{"--launcher čeká platformu spouštěče, např. windows-x86_64"};
    // A word without dashes, such as "sha1", is refused, since ignoring it would quietly run a
    // lesser check than was asked for.
    if (!line.arguments().empty())
        throw UsageError{"qel_check nebere žádné argumenty, jen volby"};
    return options;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    // read_options runs inside start_tool, so its UsageError ends with status 2 there; failures
    // further down end with 1. A returned status stops the program before any request is made.
    if (const auto status = start_tool(argc, argv, "qel_check", USAGE, OPTIONS,
                                       [&](const CommandLine& line) { options = read_options(line); }))
        return *status;
    http_global_init();
    try {
        HttpClient http(options.settings.http_timeout, options.settings.ca_file,
                        user_agent(options.settings.public_keys), options.settings.ca_certificates);
        // Nothing is printed until the check returns, so a manifest that is refused leaves
        // standard output empty.
        const PublicationReport report =
            check_publication(http, options.settings, options.every_byte, options.launcher_platform);
        if (report.launcher)
            std::printf("Vydání spouštěče %s pro %s.\n", report.launcher->version.c_str(),
                        report.launcher->platform.c_str());
        // The temporary strings behind these c_str() pointers live until the call ends. Moving a
        // pointer into a variable before the call would leave it dangling.
        std::printf("Manifest %s: vydání %s, platí %s.\n", without_user_info(report.manifest_url).c_str(),
                    report.sequence ? std::to_string(*report.sequence).c_str() : "bez čísla",
                    report.expires ? ("do " + czech_utc_time(*report.expires)).c_str() : "bez konce");
        // The sizes are those the manifest lists, each file counted once however many addresses
        // were tried.
        std::printf("Zkontrolováno %s (%s) na %zu %s%s.\n", files_text(report.files).c_str(),
                    human_size(static_cast<double>(report.bytes)).c_str(), report.addresses,
                    report.addresses == 1 ? "adrese" : "adresách",
                    options.every_byte ? ", i jejich SHA-1" : "");
        // Warnings are printed but do not change the exit status.
        for (const std::string& warning : report.warnings)
            std::printf("Varování: %s\n", without_user_info(warning).c_str());
        if (report.problems.empty()) {
            std::printf("V pořádku.\n");
            return 0;
        }
        // Each problem takes two lines, the address and what is wrong there.
        std::printf("Chyby (%zu):\n", report.problems.size());
        for (const PublicationProblem& problem : report.problems)
            std::printf("  %s\n      %s\n", without_user_info(problem.url).c_str(),
                        without_user_info(problem.what).c_str());
        return 1;
    } catch (const std::exception& error) {
        // Reached when the check could not be finished, for example because the manifest was
        // refused. The status is the same as for problems found, but the reason goes to standard
        // error.
        std::fprintf(stderr, "Chyba: %s\n", without_user_info(error.what()).c_str());
        return 1;
    }
}
