// qel_launcher: the launcher's window.

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "app/launcher_app.h"
#include "sync/http_client.h"

int main(int argc, char** argv) {
    http_global_init();
    // The launcher reads no command line, Qt's own options included: Qt sees the program name only.
    int qt_argc = argc > 0 ? 1 : 0;
    QApplication app(qt_argc, argv);
    // Qt's own texts (the folder chooser, the boxes' buttons) in Czech like the rest; in English where
    // Qt's translations are not installed.
    QTranslator qt_texts;
    if (qt_texts.load(QLocale(QLocale::Czech), "qtbase", "_",
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qt_texts);
    LauncherApp window;
    window.show();
    const int status = QApplication::exec();
    // A sync worker may still be running: it is detached and never told to stop. Ending here at once,
    // without static destructors or the libraries' exit handlers, keeps those from tearing down what the
    // worker still uses (libcurl, OpenSSL, the allocator's state) under its feet.
    std::fflush(nullptr);
    std::_Exit(status);
}
