// qel_publish: publishes a game folder as a new release in the folder a web server serves, for the operator.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX // MinGW's standard library defines it already
#define NOMINMAX // windows.h would otherwise turn std::min and std::max into macros
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "command_line.h"
#include "manifest_summary.h"
#include "platform/format.h"
#include "platform/utf8_path.h"
#include "publish/manifest_signing.h"
#include "publish/publish.h"
#include "release_options.h"

namespace {

// Publishes a game folder through publish() and tells the operator what came of it. read_options
// fills a PublishOptions from the command line and the environment; main then finds the keys that
// need a password and stops early if nobody could type it. password_notes hands publish() two
// callbacks that name the key around each signing, and print_summary reports from the Publication
// that comes back. Keys are passed between these steps as places in options.keys, so that list
// must stay unchanged once they are worked out. Everything is printed to standard error.
constexpr char USAGE[] =
    "Použití: qel_publish --base-url URL [--mirror URL]... [--key SECRET_KEY_FILE]... [--sequence N]\n"
    "                   [--expires TIME] [--keep-hours H] [--no-chunks] [--minisign PROGRAM]\n"
    "                   [--launcher PLATFORM --launcher-version VERSION] [--] GAME_DIR PUBLIC_DIR\n"
    "\n"
    "Zveřejní složku hry GAME_DIR jako nové vydání ve složce PUBLIC_DIR, kterou webový server\n"
    "nabízí na adrese URL. Soubory vydání dá do PUBLIC_DIR/files/N/ (N je pořadové číslo vydání):\n"
    "soubory, které minulé vydání už mělo, jako pevné odkazy na ně, ostatní jako kopie. Pak zapíše\n"
    "manifest.json s podpisy (manifest.json.minisig a manifest.json.<id klíče>.minisig) do\n"
    "PUBLIC_DIR/manifests/N/, přepne na ně odkaz manifest.json.current a nakonec odstraní stará\n"
    "vydání. Žádný soubor pod běžící synchronizací se nezmění a každá adresa vydání\n"
    "vrací stále tytéž bajty, takže ji lze ukládat do mezipaměti navždy.\n"
    "\n"
    "  --base-url URL           adresa http(s), na které server nabízí PUBLIC_DIR (povinná)\n"
    "  --mirror URL             další adresa, na které je kopie PUBLIC_DIR (zrcadlo); manifest\n"
    "                           ji uvede se složkou vydání; lze zadat víckrát\n"
    "  --key SECRET_KEY_FILE    tajný klíč minisign, kterým manifest podepíše (lze zadat vícekrát;\n"
    "                           manifest.json.minisig dělá první); bez něj manifest podepsaný není\n"
    "  --sequence N             pořadové číslo vydání, vyšší než to, které server nabízí teď\n"
    "                           (výchozí je nynější čas v sekundách od roku 1970)\n"
    "  --expires TIME           čas RFC 3339, od kterého spouštěč manifest odmítne\n"
    "                           (např. 2027-01-31T00:00:00Z; výchozí: nikdy)\n"
    "  --keep-hours H           stará vydání odstraní, až bude vydání po nich zveřejněné déle než\n"
    "                           H hodin (výchozí 24), aby synchronizace, které začaly dřív, doběhly\n"
    "  --no-chunks              nevypíše kousky velkých souborů\n"
    "  --minisign PROGRAM       program, kterým podepisuje (výchozí: proměnná MINISIGN, jinak\n"
    "                           minisign z PATH)\n"
    "  --launcher PLATFORM      zveřejní vydání samotného spouštěče pro PLATFORM (windows-x86_64):\n"
    "                           GAME_DIR je pak složka, ze které hráč spouštěč spouští, a PUBLIC_DIR\n"
    "                           její veřejná složka (např. .../launcher/windows-x86_64); kousky jsou\n"
    "                           malé, jak je potřebují programy\n"
    "  --launcher-version VERSION\n"
    "                           verze spouštěče v tomto vydání (povinná s --launcher)\n"
    "  -h, --help               tato nápověda\n"
    "  --version                verze programu\n"
    "\n"
    "Návratový kód: 0 po úspěchu, 1 když zveřejnění selže (server pak zůstane na minulém vydání)\n"
    "nebo když je vydání venku, ale staré vydání nešlo odstranit nebo složku zapsat na disk,\n"
    "2 při chybném použití.\n";

// Long name, short name ("" for none), and whether a value follows.
constexpr OptionSpec OPTIONS[] = {
    {"--base-url", "", true},         {"--mirror", "", true},   {"--key", "", true},
    {"--sequence", "", true},         {"--expires", "", true},  {"--keep-hours", "", true},
    {"--no-chunks", "", false},       {"--minisign", "", true}, {"--launcher", "", true},
    {"--launcher-version", "", true}, {"--help", "-h", false},  {"--version", "", false},
};

// The longest time a release is kept after the next: some 114 years.
constexpr std::size_t MAX_KEEP_HOURS_DIGITS = 6;

// Whatever the line does not set keeps the default PublishOptions gives it. The first bad option
// found throws UsageError, so nothing half-read reaches publish().
PublishOptions read_options(const CommandLine& line) {
    PublishOptions options;
    options.url = read_base_url(line);
    // With or without a slash on the command line, the address ends in one from here on, so a path
    // added to it falls below the last folder instead of running into its name.
    if (!options.url.ends_with('/'))
        options.url += '/';
    options.release = read_release(line);
    // The order is kept, since it carries meaning: the first key makes manifest.json.minisig, and
    // the password notes find a key by its place.
    for (const std::string& key : line.values("--key")) {
        if (key.empty())
            throw UsageError{"--key čeká soubor s tajným klíčem"};
        options.keys.push_back(path_from_utf8(key));
    }
    if (const auto hours = line.value("--keep-hours")) {
        // Tested before std::stoi, which would accept a sign, leading spaces or trailing letters
        // and throw its own exception on an empty or too large text. Six digits give at most
        // 999999, which fits an int; "0" passes and means no extra time.
        if (hours->empty() || hours->size() > MAX_KEEP_HOURS_DIGITS ||
            hours->find_first_not_of("0123456789") != hours->npos)
            throw UsageError{"--keep-hours čeká celý počet hodin, ne '" + *hours + "'"};
        options.keep = std::chrono::hours(std::stoi(*hours));
    }
    // Must come before --launcher is read: that branch changes the chunk sizes only while chunking
    // still has a value, so --no-chunks holds for a launcher release too.
    if (line.has("--no-chunks"))
        options.chunking.reset();
    if (const auto platform = line.value("--launcher")) {
        const std::optional<std::string> version = line.value("--launcher-version");
        // Only lower-case letters, digits, "_" and "-" pass: "windows-x86_64" does, "Windows" and
        // "windows/x86" do not.
        if (platform->empty() ||
            platform->find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-") != std::string::npos)
            throw UsageError{"--launcher čeká platformu spouštěče, např. windows-x86_64, ne '" + *platform +
                             "'"};
        // A missing and an empty version are refused alike. The text of the version is not checked
        // any further here.
        if (!version || version->empty())
            throw UsageError{"--launcher čeká i --launcher-version, verzi spouštěče v tomto vydání"};
        // Setting `launcher` is what marks the release as one of the launcher; without --launcher
        // it is left as read_release returned it.
        options.release.launcher = ManifestRelease::Launcher{*platform, *version};
        if (options.chunking)
            options.chunking = PROGRAM_CHUNKING;
    } else if (line.has("--launcher-version")) {
        // Given alone, the version would have no launcher release to go to, so it is refused
        // rather than silently dropped.
        throw UsageError{"--launcher-version patří k --launcher"};
    }
    // The option wins over the MINISIGN variable, and the variable over the default. An empty
    // option is an error, but an empty variable counts as unset.
    if (const auto program = line.value("--minisign")) {
        if (program->empty())
            throw UsageError{"--minisign čeká program"};
        options.minisign = *program;
    } else if (const char* variable = std::getenv("MINISIGN"); variable && *variable) {
        options.minisign = variable;
    }
    // Both folders are required, in this order, and an empty string, as an unset shell variable in
    // quotes gives, is refused like a missing one.
    if (line.arguments().size() != 2 || line.arguments()[0].empty() || line.arguments()[1].empty())
        throw UsageError{"čekám složku hry GAME_DIR a veřejnou složku PUBLIC_DIR"};
    options.game_dir = path_from_utf8(line.arguments()[0]);
    options.public_dir = path_from_utf8(line.arguments()[1]);
    return options;
}

// Puts ", " before each name but the first: "a" and "b" give "a, b", and an empty list gives an
// empty text.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// minisign reads a key's password from the standard input it shares with this program, as a person types
// it on the terminal.
bool stdin_is_terminal() {
#ifdef _WIN32
    // _isatty is true of every character device, NUL among them; only a console has a console mode.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
#else
    return isatty(STDIN_FILENO) == 1;
#endif
}

// The keys minisign will ask a password for, as their places in `keys`.
std::vector<std::size_t> keys_with_password(const std::vector<std::filesystem::path>& keys) {
    // Places rather than paths, because the signing callbacks are told a place as well. They come
    // out in rising order, so they follow the order of --key.
    std::vector<std::size_t> asked;
    for (std::size_t index = 0; index < keys.size(); ++index)
        if (secret_key_password(keys[index]) == KeyPassword::asked)
            asked.push_back(index);
    return asked;
}

// Every place in `which` must be valid for `keys`; it is not checked. Callers pass what
// keys_with_password returned for the same list.
std::vector<std::string> key_names(const std::vector<std::filesystem::path>& keys,
                                   const std::vector<std::size_t>& which) {
    std::vector<std::string> names;
    names.reserve(which.size());
    for (const std::size_t index : which)
        names.push_back(path_to_utf8(keys[index]));
    return names;
}

// Without a terminal minisign would fail with its own "get_password()", and only once the release is made.
std::string no_terminal_text(const std::vector<std::string>& names) {
    // `names` must not be empty. A single key is named in the suggested command too, ready to be
    // copied; for several, the command shows the placeholder KLÍČ, as it takes one key at a time.
    const bool one = names.size() == 1;
    return (one ? "Klíč " + names.front() + " má heslo, které"
                : "Klíče " + joined(names) + " mají hesla, která") +
           " minisign čte z terminálu, a standardní vstup terminál není; spusť qel_publish v "
           "terminálu, nebo podepisuj klíčem bez hesla: heslo klíči odebere minisign -C -W -s " +
           (one ? names.front() : std::string("KLÍČ")) +
           " (spouštěče ho dál berou), nový klíč bez hesla udělá minisign -G -W (ten musí spouštěče "
           "nejdřív znát, jako při výměně klíčů)";
}

// Each password minisign asks for named before it asks, since its own prompt does not say which key it is
// for, and the key's id once it has signed (a key file holds its id encrypted with the password).
SigningNotes password_notes(const std::vector<std::filesystem::path>& keys,
                            const std::vector<std::size_t>& asked) {
    // Turns the list of places round, so that a callback can look its key up directly. With three
    // keys of which the first and last have a password, `asked` is {0, 2} and `prompt` becomes {1,
    // 0, 2}: the last key is announced as 2/2 and the middle one not at all. Numbers start at 1 to
    // leave 0 free for "none".
    std::vector<std::size_t> prompt(keys.size(), 0); // the how-manieth password of the key, 0 for none
    for (std::size_t number = 1; number <= asked.size(); ++number)
        prompt[asked[number - 1]] = number;
    SigningNotes notes;
    // All captures are copies, because the callbacks are called long after this function has
    // returned and `prompt` is gone. The `key` they receive must be a place in the same list of
    // keys.
    notes.before = [keys, prompt, count = std::to_string(asked.size())](std::size_t key) {
        if (prompt[key] != 0)
            std::fprintf(stderr, "qel_publish: heslo ke klíči %s (%s/%s)\n", path_to_utf8(keys[key]).c_str(),
                         std::to_string(prompt[key]).c_str(), count.c_str());
    };
    // Keys without a password stay silent here as well, so each announced password gets its
    // answering line and no other key does.
    notes.after = [keys, prompt](std::size_t key, const std::string& key_id) {
        if (prompt[key] != 0)
            std::fprintf(stderr, "qel_publish: podepsáno klíčem %s (id %s)\n",
                         path_to_utf8(keys[key]).c_str(), key_id.c_str());
    };
    return notes;
}

// Expects a release that is already out. Some lines are always printed, even to say "none"; those
// about rarer events appear only when there is something to tell.
void print_summary(const Publication& publication) {
    const auto say = [](const std::string& line) { std::fprintf(stderr, "qel_publish: %s\n", line.c_str()); };
    // The manifest is const, so [] must find its key: both fields have to be there. The address is
    // taken as a string, since dump() would print it in quotes.
    say("zveřejněno vydání " + publication.manifest["sequence"].dump() + " na adrese " +
        publication.manifest["base_url"].get<std::string>());
    say(manifest_summary(publication.manifest));
    const ReleaseFiles& files = publication.files;
    say("z minulého vydání propojeno: " + std::to_string(files.linked) + " (" +
        human_size(static_cast<double>(files.linked_bytes)) + "), zkopírováno: " +
        std::to_string(files.copied) + " (" + human_size(static_cast<double>(files.copied_bytes)) + ")");
    // These files count as copies although the last release had them: a link would have tied the
    // new release to a file the operator may still edit in the game folder.
    if (files.copied_shared != 0)
        say("zkopírováno místo propojení: " + std::to_string(files.copied_shared) + " (" +
            human_size(static_cast<double>(files.copied_shared_bytes)) +
            "), protože ve složce hry je tentýž soubor (pevný odkaz) jako v minulém vydání; dokud je minulé "
            "vydání ve veřejné složce, jeho soubory se mění s úpravami složky hry na místě");
    // Looked up with find, unlike the fields above, because a manifest may have no "removed" list.
    if (const auto removed = publication.manifest.find("removed"); removed != publication.manifest.end())
        say("odebrané soubory, které spouštěč smaže, pokud je nikdo nezměnil: " +
            std::to_string(removed->size()));
    say(publication.signature_files.empty() ? std::string("podpisy: žádné")
                                            : "podpisy: " + joined(publication.signature_files));
    if (!publication.stale_signatures.empty())
        say("odstraněny podpisy klíčů, které už nepodepisují: " + joined(publication.stale_signatures));
    say(publication.removed_releases.empty()
            ? std::string("stará vydání: žádné neodstraněno")
            : "odstraněna stará vydání: " + joined(publication.removed_releases));
    if (!publication.unfinished_removed.empty())
        say("odstraněny zbytky nedokončeného zveřejnění: " + joined(publication.unfinished_removed));
}

} // namespace

int main(int argc, char** argv) {
    PublishOptions options;
    if (const auto status = start_tool(argc, argv, "qel_publish", USAGE, OPTIONS,
                                       [&](const CommandLine& line) { options = read_options(line); }))
        return *status;
    // Only a warning: without a key the release is still published, unsigned.
    if (options.keys.empty())
        std::fputs(
            "qel_publish: bez --key manifest nepodepíšu; vezmou ho jen spouštěče sestavené bez klíče\n",
            stderr);
    // Worked out before publish() starts, so a password nobody can type is found while nothing has
    // been published yet.
    const std::vector<std::size_t> asked = keys_with_password(options.keys);
    // The terminal matters only when some key has a password; a script whose keys have none, or
    // which gives no key, runs without one.
    if (!asked.empty() && !stdin_is_terminal()) {
        std::fprintf(stderr, "qel_publish: %s\n", no_terminal_text(key_names(options.keys, asked)).c_str());
        return 1;
    }
    // The cast makes the argument match %llu whatever integer type the sequence has.
    std::fprintf(stderr, "qel_publish: připravuji vydání %llu ze složky %s\n",
                 static_cast<unsigned long long>(options.release.sequence),
                 path_to_utf8(options.game_dir).c_str());
    if (!asked.empty()) {
        std::fprintf(
            stderr,
            "qel_publish: minisign se zeptá na heslo jednou za každý klíč s heslem, v pořadí --key: %s\n",
            joined(key_names(options.keys, asked)).c_str());
        // Has to be set before publish() gets the options. If no key has a password, the notes
        // stay as PublishOptions made them.
        options.signing_notes = password_notes(options.keys, asked);
    }
    try {
        // An exception from here skips the summary and goes to the handler below. Once publish()
        // returns, the release is out, and what follows can only report on it.
        const Publication publication = publish(options);
        print_summary(publication);
        // The two failures are tested one by one, as both can happen in the same run, and each
        // then gets its own message after the summary.
        if (publication.flush_failure)
            std::fprintf(stderr, "qel_publish: vydání je zveřejněné, ale nemusí být celé na disku: %s\n",
                         publication.flush_failure->c_str());
        if (publication.cleanup_failure)
            std::fprintf(stderr, "qel_publish: vydání je zveřejněné, ale úklid se nezdařil: %s\n",
                         publication.cleanup_failure->c_str());
        // Status 1 therefore does not prove that the server still offers the last release; the
        // messages above tell the two cases apart.
        if (publication.flush_failure || publication.cleanup_failure)
            return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qel_publish: %s\n", error.what());
        return 1;
    }
    return 0;
}
