// atspi_window: the launcher's window for the AT-SPI test (atspi_test.sh), syncing from an in-process
// server: many small files, one of them cut off twice so that the run retries (a fetch ahead that fails
// is not retried but fetched again at its turn), and one large file sent
// slowly so that the run lasts a few seconds. The folder field names a fresh temporary folder. Ends by
// itself after RUN_LIMIT.

#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "app/launcher_app.h"
#include "net/http_client.h"
#include "support/published_game.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "window_test_support.h"

namespace {

constexpr int SMALL_FILES = 300;
constexpr std::size_t SMALL_SIZE = 16 * 1024;
constexpr std::size_t LARGE_SIZE = 24 * 1024 * 1024;
constexpr auto RUN_LIMIT = std::chrono::minutes(2);

} // namespace

int main(int argc, char** argv) {
    http_global_init();
    clear_proxy_variables();
    QApplication app(argc, argv);
    TestServer server;
    nlohmann::json entries = nlohmann::json::array();
    for (int file = 0; file < SMALL_FILES; ++file) {
        const std::string path = "data/soubor_" + std::to_string(file) + ".dat";
        std::string content = test_content(SMALL_SIZE, static_cast<unsigned>(file + 1));
        entries.push_back(entry_for(path, content));
        Reply cut = Reply::ok(content);
        cut.cut_after = SMALL_SIZE / 2;
        server.script("/files/" + path, file == SMALL_FILES / 2
                                            ? std::vector<Reply>{cut, cut, Reply::ok(content)}
                                            : std::vector<Reply>{Reply::ok(content)});
    }
    std::string large = test_content(LARGE_SIZE, 7);
    entries.push_back(entry_for("qel.exe", large));
    Reply slow = Reply::ok(std::move(large));
    slow.trickle_piece = 256 * 1024;
    slow.trickle_delay = std::chrono::milliseconds(30);
    server.script("/files/qel.exe", {slow});
    publish_manifest(server, entries);

    TempDir folder;
    SyncSettings settings = settings_for(server);
    // A pause after the failed attempt, as in a real run, so that the retry is what the window shows then.
    settings.retry_delay = 1;
    settings.sleep = sleep_seconds;
    LauncherApp window(settings);
    window.path_var->setText(QString::fromStdString((folder / "hra").string()));
    window.show();
    window.activateWindow();
    QTimer::singleShot(RUN_LIMIT, &app, &QApplication::quit);
    const int status = QApplication::exec();
    std::fflush(nullptr);
    std::_Exit(status); // the worker may still be running
}
