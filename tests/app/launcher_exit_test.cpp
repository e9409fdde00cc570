// The launcher program ends at once and cleanly when its window is closed during a sync.

#include <QTest>
#include <chrono>

#include "support/process.h"
#include "support/temp_dir.h"
#include "window_test_support.h"

class LauncherExitTest : public QObject {
    Q_OBJECT

private slots:
    void closing_the_window_during_a_sync_ends_the_program_at_once() {
        TempDir dir;
        // The probe's server keeps its certificates in the temporary folder, which the program's quick end
        // leaves behind: here it is one that this test removes.
        const QByteArray saved_tmpdir = qgetenv("TMPDIR");
        const QByteArray saved_home = qgetenv("HOME");
        qputenv("TMPDIR", QByteArray::fromStdString(dir.path().string()));
        qputenv("HOME", QByteArray::fromStdString((dir / "home").string()));
        const auto start = std::chrono::steady_clock::now();
        const ProcessResult result = run_process({QEL_EXIT_PROBE_PATH}, 30);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        qputenv("TMPDIR", saved_tmpdir);
        qputenv("HOME", saved_home);
        if (saved_tmpdir.isNull())
            qunsetenv("TMPDIR");

        QVERIFY2(result.exit_status == 0, result.err.c_str());
        QCOMPARE(QString::fromStdString(result.out), QString("closing while the worker waits\n"));
        QVERIFY(elapsed < std::chrono::seconds(10));
    }
};

int main(int argc, char** argv) {
    LauncherExitTest tests;
    return run_window_tests(tests, argc, argv);
}

#include "launcher_exit_test.moc"
