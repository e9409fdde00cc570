// qel_sync: one sync run of the game folder from the command line, for machines without a desktop, for
// scripts and for black-box tests of the engine.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

#include "command_line.h"
#include "net/http_client.h"
#include "net/stop_signal.h"
#include "platform/file.h"
#include "report/json_line.h"
#include "report/progress_text.h"
#include "server_options.h"
#include "sync/download_thread.h"

namespace {

constexpr char USAGE[] =
    "Použití: qel_sync [--json] [--manifest-url URL]... [--ca-file FILE] [--public-key KEY]...\n"
    "                  [--retry-delay SECONDS] [--timeout SECONDS] [--] TARGET_DIR\n"
    "\n"
    "Stáhne nebo aktualizuje hru Quellmoor 2.4.1c ve složce TARGET_DIR podle manifestu.\n"
    "\n"
    "  --json                   na výstup jen zprávy běhu, jedno pole JSON na řádek\n"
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
    "klávesami Ctrl+C (co je stažené, zůstává; příští běh naváže).\n";

constexpr OptionSpec OPTIONS[] = {
    {"--json", "", false},      {"--manifest-url", "", true}, {"--ca-file", "", true},
    {"--public-key", "", true}, {"--retry-delay", "", true},  {"--timeout", "", true},
    {"--help", "-h", false},    {"--version", "", false},
};

struct Options {
    bool json = false;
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
    read_server_options(line, options.settings);
    if (const auto delay = line.value("--retry-delay"))
        options.settings.retry_delay = whole_seconds("--retry-delay", *delay);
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

// At most `width` characters of UTF-8 text, so that the line never wraps and "\r" can redraw it.
std::string cut_to_width(const std::string& text, std::size_t width) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == width)
            return text.substr(0, i);
    }
    return text;
}

// The progress text of the window, behind a bar drawn in characters when the total is known.
std::string progress_line(const ProgressMessage& message) {
    constexpr int BAR_WIDTH = 24;
    std::string line;
    if (message.total && *message.total > 0 && message.downloaded) {
        const double fraction = std::clamp(
            static_cast<double>(*message.downloaded) / static_cast<double>(*message.total), 0.0, 1.0);
        const int filled = static_cast<int>(fraction * BAR_WIDTH);
        line = "[" + std::string(filled, '#') + std::string(BAR_WIDTH - filled, '-') + "] " +
               std::to_string(static_cast<int>(fraction * 100)) + " %  ";
    }
    return line + progress_text(message);
}

// Prints the messages of a run for a person: status lines, errors on standard error, and on a terminal
// one progress line that is redrawn in place.
class TerminalReport {
public:
    explicit TerminalReport(bool on_terminal) : redraw(on_terminal) {}

    // `stopping`: the player asked the run to stop, so that its end is no error of its own.
    void show(const ProgressMessage& message, bool stopping = false) {
        switch (message.kind) {
        case MessageKind::progress: {
            last_progress = progress_line(message);
            const auto now = std::chrono::steady_clock::now();
            if (redraw && now - last_draw >= std::chrono::milliseconds(100)) {
                draw_progress();
                last_draw = now;
            }
            break;
        }
        case MessageKind::status:
            print_line(stdout, message.text);
            break;
        case MessageKind::error:
            if (stopping)
                print_line(stdout, message.text);
            else
                print_line(stderr, "Chyba: " + message.text);
            break;
        case MessageKind::done:
            // The progress line stays as the run left it, ended like every other line, so that what comes
            // next (the shell's prompt) starts on a line of its own.
            if (redraw && !last_progress.empty()) {
                draw_progress();
                std::fputs("\n", stdout);
                last_progress.clear();
            }
            if (message.success)
                print_line(stdout, "Hotovo. Hra je stažená/aktualizovaná.");
            break;
        }
    }

private:
    void print_line(std::FILE* stream, const std::string& text) {
        if (redraw && !last_progress.empty())
            std::fputs("\r\033[K", stdout);
        std::fflush(stdout);
        std::fprintf(stream, "%s\n", text.c_str());
        std::fflush(stream);
        if (redraw && !last_progress.empty())
            draw_progress();
    }

    void draw_progress() {
        std::fprintf(stdout, "\r%s\033[K", cut_to_width(last_progress, terminal_width() - 1).c_str());
        std::fflush(stdout);
    }

    bool redraw;
    std::string last_progress;
    std::chrono::steady_clock::time_point last_draw{};
};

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
    std::thread thread([&worker] { worker.run(); });

    TerminalReport report(stdout_is_terminal());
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
