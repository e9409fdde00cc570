// qel_launcher: the launcher's window.

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/launcher_app.h"
#include "app/qt_czech_texts.h"
#include "net/http_client.h"
#include "self_update/launcher_update.h"

namespace {

// Started from a terminal without a desktop (an ssh session, a server), the window cannot be shown.
constexpr char NO_GRAPHICAL_SESSION[] =
    "qel_launcher: okno potřebuje grafické prostředí (X11 nebo Wayland); v terminálu udělá totéž "
    "qel_sync (viz qel_sync --help).\n";

[[noreturn]] void end_without_graphical_session() {
    std::fputs(NO_GRAPHICAL_SESSION, stderr);
    std::fflush(nullptr);
    std::_Exit(1);
}

// True when nothing tells Qt where to show a window. Wayland's own default socket is used only in a session
// that says it is Wayland's.
bool no_display_named() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
           qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qgetenv("XDG_SESSION_TYPE") != "wayland";
#else
    return false;
#endif
}

QtMessageHandler qt_handler = nullptr;

// While the application object is made, a fatal message means that Qt found no platform to show windows
// on (a display that does not answer, a missing plugin); Qt would abort() with a core dump and an English
// hint to reinstall. Its warnings before that, which say what went wrong, pass on as they are.
void fatal_means_no_graphical_session(QtMsgType type, const QMessageLogContext& context,
                                      const QString& text) {
    if (type == QtFatalMsg)
        end_without_graphical_session();
    qt_handler(type, context, text);
}

} // namespace

int main(int argc, char** argv) {
    if (no_display_named())
        end_without_graphical_session();
    http_global_init();
    // A fixed WM_CLASS and Wayland app id, whatever the program file is called, so that the desktop
    // matches the window to the launcher's desktop entry and shows its icon.
    QApplication::setApplicationName("qel-launcher");
    QApplication::setDesktopFileName("qel-launcher");
    // The launcher reads no command line, Qt's own options included: Qt sees the program name only.
    int qt_argc = argc > 0 ? 1 : 0;
    qt_handler = qInstallMessageHandler(fatal_means_no_graphical_session);
    QApplication app(qt_argc, argv);
    qInstallMessageHandler(nullptr);
    // In English where Qt's translations are not installed: the package recommends them, the window runs
    // without.
    install_czech_qt_texts(app);
    LauncherApp window;
    window.show();
    // Once the window is up, and never in its way: the launcher's own update, where the build has one.
    if (std::optional<LauncherUpdate> update = this_launchers_update())
        update_in_background(std::move(*update));
    const int status = QApplication::exec();
    // A sync worker may still be running: it is detached and never told to stop. Ending here at once,
    // without static destructors or the libraries' exit handlers, keeps those from tearing down what the
    // worker still uses (libcurl, OpenSSL, the allocator's state) under its feet.
    std::fflush(nullptr);
    std::_Exit(status);
}
