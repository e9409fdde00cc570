// Linked into a copy of qel_launcher with the same main: prints the milliseconds from the moment given in
// QEL_BENCH_START_NS (CLOCK_MONOTONIC, taken by startup_bench just before it starts this program) to the
// window's first frame, then ends the program.

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/launcher_app.h"

namespace {

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

class FirstFrame : public QObject {
protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        auto* window = qobject_cast<QWindow*>(target);
        if (event->type() != QEvent::Expose || !window || !window->isExposed() || seen)
            return false;
        seen = true;
        // The expose event paints the window; the time is taken once that has been done.
        QTimer::singleShot(0, [] {
            const char* start = std::getenv("QEL_BENCH_START_NS");
            const long long elapsed = monotonic_ns() - (start ? std::atoll(start) : 0);
            std::printf("%.1f\n", static_cast<double>(elapsed) / 1e6);
            std::fflush(stdout);
            std::_Exit(0);
        });
        return false;
    }

private:
    bool seen = false;
};

void watch_for_first_frame() {
    qApp->installEventFilter(new FirstFrame);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watch_for_first_frame)
