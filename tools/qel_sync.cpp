// qel_sync: one sync run of the game folder from the command line, for machines without a desktop, for
// scripts and for black-box tests of the engine.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX // MinGW's standard library defines it already
#define NOMINMAX // windows.h would otherwise turn std::min and std::max into macros
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "byte_rate.h"
#include "command_line.h"
#include "net/http_client.h"
#include "net/stop_signal.h"
#include "platform/file.h"
#include "platform/file_error.h"
#include "report/json_line.h"
#include "report/progress_line.h"
#include "server_options.h"
#include "sync/download_thread.h"
#include "sync/dry_run.h"

namespace {

constexpr char USAGE[] =
    "Použití: qel_sync [--json] [--manifest-url URL]... [--ca-file FILE] [--public-key KEY]...\n"
    "                  [--retry-delay SECONDS] [--timeout SECONDS] [--quiet] [--dry-run]\n"
    "                  [--limit-rate RATE] [--] TARGET_DIR\n"
    "\n"
    "Stáhne nebo aktualizuje hru Quellmoor 2.4.1c ve složce TARGET_DIR podle manifestu.\n"
    "\n"
    "  --json                   na výstup jen zprávy běhu, jedno pole JSON na řádek\n"
    "  -q, --quiet              vypíše jen chyby a závěrečný řádek (zprávy --json to nemění)\n"
    "  -n, --dry-run            jen vypíše, co by běh udělal: které soubory stáhne celé, které\n"
    "                           opraví po blocích a za kolik bajtů, které odstraní a kolik dat\n"
    "                           přijde po síti celkem; ve složce nic nezapíše ani nevytvoří\n"
    "  --limit-rate RATE        nejvýš RATE bajtů za sekundu za celý běh, třeba 500K nebo 2M\n"
    "                           (K = 1024 B, M = 1024 K, G = 1024 M; 0 znamená bez omezení)\n"
    "  --manifest-url URL       adresa manifestu místo vestavěné; lze zadat víckrát, další\n"
    "                           adresa se zkusí, když předchozí selže\n"
    "  --ca-file FILE           soubor PEM s certifikáty CA místo systémového úložiště\n"
    "  --public-key KEY         veřejný klíč minisign (řádek RW... ze souboru .pub), kterým musí\n"
    "                           být manifest podepsán, místo vestavěných; lze zadat víckrát\n"
    "  --retry-delay SECONDS    pauza po neúspěšném pokusu (celé sekundy, výchozí 5)\n"
    "  --timeout SECONDS        nejdelší čekání na server (výchozí 30)\n"
    "  -h, --help               tato nápověda\n"
    "  --version                verze programu\n"
    "\n"
    "Návratový kód: 0 po úspěšném běhu, 1 po chybě, 2 při chybném použití, 130 po zastavení\n"
    "klávesami Ctrl+C (co je stažené, zůstává; příští běh naváže). Zkušební běh (--dry-run) vrací 1\n"
    "tam, kde by běh selhal ještě před stahováním.\n";

constexpr OptionSpec OPTIONS[] = {
    {"--json", "", false},      {"--quiet", "-q", false},     {"--dry-run", "-n", false},
    {"--limit-rate", "", true}, {"--manifest-url", "", true}, {"--ca-file", "", true},
    {"--public-key", "", true}, {"--retry-delay", "", true},  {"--timeout", "", true},
    {"--help", "-h", false},    {"--version", "", false},
};

struct Options {
    bool json = false;
    bool quiet = false;
    bool dry_run = false;
    SyncSettings settings;
    std::string target_dir;
};

int whole_seconds(const std::string& option, const std::string& value) {
    try {
        std::size_t used = 0;
        const long seconds = std::stol(value, &used);
        if (used == value.size() && seconds >= 0 && seconds <= 86400 &&
            value.find_first_not_of("0123456789") == value.npos)
            return static_cast<int>(seconds);
    } catch (const std::exception&) {
    }
    throw UsageError{option + " čeká celý počet sekund od 0 do 86400, ne '" + value + "'"};
}

Options read_options(const CommandLine& line) {
    Options options;
    options.json = line.has("--json");
    options.quiet = line.has("--quiet");
    options.dry_run = line.has("--dry-run");
    read_server_options(line, options.settings);
    if (const auto delay = line.value("--retry-delay"))
        options.settings.retry_delay = whole_seconds("--retry-delay", *delay);
    if (const auto rate = line.value("--limit-rate"))
        options.settings.max_bytes_per_second = read_byte_rate("--limit-rate", *rate);
    const std::vector<std::string>& arguments = line.arguments();
    if (arguments.empty())
        throw UsageError{"chybí cílová složka TARGET_DIR"};
    if (arguments.size() > 1)
        throw UsageError{"čekám jedinou cílovou složku, ne " + std::to_string(arguments.size())};
    if (arguments[0].empty())
        throw UsageError{"cílová složka nesmí být prázdná"};
    options.target_dir = arguments[0];
    return options;
}

// Width of the terminal on standard output, or 80 when it cannot be told.
std::size_t terminal_width() {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) && info.dwSize.X > 0)
        return static_cast<std::size_t>(info.dwSize.X);
#else
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#endif
    return 80;
}

bool stdout_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) == 1;
#endif
}

// Prints the messages of a run for a person: status lines, errors on standard error, and on a terminal
// one progress line that is redrawn in place, with the file being fetched in it. An attempt at a file is no
// line of its own, its end is: one line per file. `quiet`: only the failures and the last line.
class TerminalReport {
public:
    // `success_line`: what a successful run ends with; empty for none.
    TerminalReport(bool on_terminal, bool quiet_run, std::string success_line)
        : redraw(on_terminal), quiet(quiet_run), last_line(std::move(success_line)) {}

    // `stopping`: the player asked the run to stop, so that its end is no error of its own.
    void show(const ProgressMessage& message, bool stopping = false) {
        switch (message.kind) {
        case MessageKind::progress: {
            if (quiet)
                break;
            last_progress = message;
            const auto now = std::chrono::steady_clock::now();
            if (redraw && now - last_draw >= std::chrono::milliseconds(100)) {
                draw_progress();
                last_draw = now;
            }
            break;
        }
        case MessageKind::status:
            fetching = message.attempt_of;
            if (!fetching.empty())
                break;
            if (!quiet || message.retry || message.failure || message.summary)
                print_line(stdout, message.text);
            break;
        case MessageKind::error:
            // The run's last word, below the progress line as the run left it.
            end_progress();
            if (stopping)
                print_line(stdout, message.text);
            else
                print_line(stderr, "Chyba: " + message.text);
            break;
        case MessageKind::done:
            end_progress();
            if (message.success && !last_line.empty())
                print_line(stdout, last_line);
            break;
        }
    }

private:
    void print_line(std::FILE* stream, const std::string& text) {
        if (redraw && last_progress)
            std::fputs("\r\033[K", stdout);
        std::fflush(stdout);
        std::fprintf(stream, "%s\n", text.c_str());
        std::fflush(stream);
        if (redraw && last_progress)
            draw_progress();
    }

    void draw_progress() {
        std::fprintf(stdout, "\r%s\033[K",
                     progress_line(*last_progress, fetching, terminal_width() - 1).c_str());
        std::fflush(stdout);
    }

    // The progress line stays as the run left it, ended like every other line, so that what comes next (the
    // last line, the shell's prompt) starts on a line of its own; nothing redraws it after that.
    void end_progress() {
        if (redraw && last_progress) {
            draw_progress();
            std::fputs("\n", stdout);
        }
        last_progress.reset();
    }

    bool redraw;
    bool quiet;
    std::string last_line;
    std::optional<ProgressMessage> last_progress;
    std::string fetching; // the file whose attempt runs, as the manifest lists it
    std::chrono::steady_clock::time_point last_draw{};
};

// What create_folder would refuse, found without creating anything: a file where the folder, or a folder
// above it, must be.
void check_folder_could_be_created(const std::filesystem::path& folder) {
    for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::status(at, error);
        if (std::filesystem::exists(status)) {
            if (!std::filesystem::is_directory(status))
                throw FileError(FileProblem::not_a_folder, folder, std::generic_category().message(ENOTDIR));
            return;
        }
        if (at == at.parent_path())
            return;
    }
}

// Ctrl-C: the first one stops the run in order (the main loop passes it on); the second ends the program
// as Ctrl-C always does.
volatile std::sig_atomic_t interrupted = 0;

#ifdef _WIN32
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT || interrupted)
        return FALSE;
    interrupted = 1;
    return TRUE;
}

void stop_on_ctrl_c() {
    SetConsoleCtrlHandler(on_console_event, TRUE);
}
#else
void on_interrupt(int) {
    interrupted = 1;
}

void stop_on_ctrl_c() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    action.sa_flags = SA_RESETHAND; // the second Ctrl-C takes its usual way
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}
#endif

// The exit status of a program ended by Ctrl-C, as the shell gives it (128 + SIGINT).
constexpr int INTERRUPTED_STATUS = 130;

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (const auto status = start_tool(argc, argv, "qel_sync", USAGE, OPTIONS,
                                       [&](const CommandLine& line) { options = read_options(line); }))
        return *status;

#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN); // a closed pipe on standard output is a failed write, not the end
#endif
#ifdef _WIN32
    // A JSON line ends in LF on every system; Windows' text mode would add CR.
    if (options.json)
        _setmode(_fileno(stdout), _O_BINARY);
    // The progress line is redrawn with terminal escapes.
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode))
        SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#endif
    http_global_init();
    try {
        // A dry run creates nothing; it fails where the run's creation of the folder would.
        if (options.dry_run)
            check_folder_could_be_created(path_from_utf8(options.target_dir));
        else
            create_folder(path_from_utf8(options.target_dir));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Nelze vytvořit složku:\n%s\n", error.what());
        return 1;
    }

    const auto stop = std::make_shared<StopSignal>();
    options.settings.stop = stop;
    options.settings.sleep = [stop](double seconds) { stop->pause(seconds); };
    stop_on_ctrl_c();
    const auto queue = std::make_shared<ProgressQueue>();
    const DownloadThread worker(options.target_dir, queue, options.settings);
    std::thread thread([&] {
        if (options.dry_run)
            dry_run(options.target_dir, options.settings, *queue);
        else
            worker.run();
    });

    TerminalReport report(stdout_is_terminal(), options.quiet,
                          options.dry_run ? "" : "Hotovo. Hra je stažená/aktualizovaná.");
    std::optional<bool> success;
    while (!success) {
        if (interrupted && !stop->requested())
            stop->request();
        while (const auto message = queue->take()) {
            if (options.json) {
                std::fputs(json_line(*message).c_str(), stdout);
                std::fflush(stdout);
            } else {
                report.show(*message, stop->requested());
            }
            if (message->kind == MessageKind::done)
                success = message->success;
        }
        if (!success)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    thread.join();
    if (std::ferror(stdout))
        return 1;
    if (stop->requested() && !*success)
        return INTERRUPTED_STATUS;
    return *success ? 0 : 1;
}
