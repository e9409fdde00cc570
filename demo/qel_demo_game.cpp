// The stand-in game client of scripts/demo: it says that it runs, in a window where there is a display and
// on standard output where there is none, and ends when the player closes it.

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QDir>
#include <QMessageBox>

int main(int argc, char** argv) {
    const QString text = "Quellmoor 2.4.1c (ukázková hra) běží ve složce " + QDir::currentPath() + ".";
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::puts(text.toUtf8().constData());
        return 0;
    }
    QApplication app(argc, argv);
    QMessageBox::information(nullptr, "Quellmoor 2.4.1c", text);
    return 0;
}
