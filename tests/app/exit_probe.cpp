// Linked into a copy of qel_launcher with the same main: once the window is up, a sync worker on the
// window's queue waits for a local server that never answers, and the window is closed as the user
// closes it. The program must then end at once, with status 0. (The launcher's own address points to the
// real distribution server, so the worker here gets a loopback one.)

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>

#include "app/launcher_app.h"
#include "window_test_support.h"

namespace {

constexpr int POLL_MS = 10;

LauncherApp* launcher_window() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<LauncherApp*>(widget))
            return window;
    return nullptr;
}

void close_the_window_during_a_sync() {
    // Never destroyed: the program ends while the worker still waits on it.
    auto* server = new TestServer;
    server->script(MANIFEST_PATH, {never_answered()});
    QTimer::singleShot(0, [server] {
        LauncherApp* window = launcher_window();
        if (!window || !window->isVisible()) {
            std::puts("no window");
            return;
        }
        window->download_thread.emplace(window->path_var->text().toStdString(), window->progress_queue,
                                        settings_for(*server, LONG_WAIT));
        window->download_thread->start();
        auto* poll = new QTimer(window);
        QObject::connect(poll, &QTimer::timeout, [server, window, poll] {
            if (server->requests(MANIFEST_PATH) == 0)
                return;
            poll->stop();
            std::puts("closing while the worker waits");
            std::fflush(stdout);
            window->close();
        });
        poll->start(POLL_MS);
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(close_the_window_during_a_sync)
