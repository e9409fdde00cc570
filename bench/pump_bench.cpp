// pump_bench: how long the window's pump takes to apply "progress" messages, with the window shown.
// 100,000 messages are queued at once (a GUI thread held up while a fast link keeps reporting) and
// applied in one drain; the figure is microseconds per message.

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/launcher_app.h"

namespace {

constexpr int MESSAGES = 100000;
constexpr int ROUNDS = 5;
constexpr std::int64_t MiB = 1024 * 1024;

// One drain of MESSAGES piece reports like those of a download, each with speed and time left.
double microseconds_per_message(LauncherApp& window) {
    const std::int64_t total = std::int64_t{MESSAGES} * MiB;
    for (std::int64_t piece = 1; piece <= MESSAGES; ++piece) {
        const double speed = 80.0 * MiB + static_cast<double>(piece % 1000) * 1024;
        window.progress_queue->put(ProgressMessage::progress(
            piece * MiB, total, speed, static_cast<double>(total - piece * MiB) / speed));
    }
    const auto start = std::chrono::steady_clock::now();
    window.process_queue();
    const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / MESSAGES;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    LauncherApp window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fputs("the window was not shown\n", stderr);
        return 1;
    }
    std::vector<double> rounds;
    for (int round = 0; round < ROUNDS; ++round) {
        rounds.push_back(microseconds_per_message(window));
        QTest::qWait(20); // lets the window paint what the drain left
    }
    std::sort(rounds.begin(), rounds.end());
    std::printf("pump: %d \"progress\" messages in one drain, %d rounds: median %.2f us/message "
                "(min %.2f, max %.2f)\n",
                MESSAGES, ROUNDS, rounds[ROUNDS / 2], rounds.front(), rounds.back());
    std::printf("label: %s\n", qPrintable(window.progress_label->text()));
    std::fflush(nullptr);
    std::_Exit(0);
}
