// The whole window against the in-process HTTPS server: from the button press to the last box.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/fractional_progress_bar.h"
#include "app/launcher_app.h"
#include "platform/folder_lock.h"
#include "support/published_game.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "window_test_support.h"

namespace {

namespace fs = std::filesystem;

// Drives a real window through whole syncs against a local server: a test types a folder, clicks
// the start button and spins the event loop until is_downloading falls back to false. A
// ModalWatcher closes the message boxes that open meanwhile and fills the test's vectors, which
// are checked after the wait. The watcher has to exist before the click, since the wait ends only
// once the box is closed. Results are read from the window's widgets, the files on disk and the
// server's request counts.
constexpr int SYNC_TIMEOUT_MS = 20000;

// What the window showed while a box was open.
struct WindowAtBox {
    QString status;
    double bar = -1;
    QString label;
    bool busy = false;
};

// A box handler's step that records what `window` shows into `at_box`; busy means still downloading with
// the action buttons disabled.
std::function<void(const SeenBox&)> record_window_into(std::vector<WindowAtBox>& at_box,
                                                       const LauncherApp& window) {
    // Both captures are references, so the vector and the window must outlive the watcher that
    // runs this step. The tests declare the watcher last, and it is therefore destroyed first.
    return [&at_box, &window](const SeenBox&) {
        at_box.push_back({window.status_var->text(), window.progress->value(), window.progress_label->text(),
                          window.is_downloading && action_buttons_enabled(window, false)});
    };
}

} // namespace

class LauncherSyncTest : public QObject {
    Q_OBJECT

private slots:
    void a_sync_runs_from_the_button_to_the_hotovo_box() {
        TestServer server;
        const std::string small = "malý soubor";
        // size() counts bytes, and ý takes two in UTF-8: 12 bytes here, leaving 3145716 for the
        // large file. Together they make exactly 3 MiB, which the label shows as 3.0 MB.
        const std::string large = test_content(3 * 1024 * 1024 - small.size());
        publish_files(server, {{"data/a b.dat", small}, {"qel.exe", large}});
        TempDir dir;
        LauncherApp window(settings_for(server));
        window.show();
        window.path_var->setText(QString::fromStdString((dir / "game").string()));
        std::vector<SeenBox> boxes;
        std::vector<WindowAtBox> at_box;
        ModalWatcher watcher(close_boxes_into(boxes, record_window_into(at_box, window)));

        QTest::mouseClick(window.btn_start, Qt::LeftButton);
        // The flag is already set when the click returns. Without this check a click that started
        // nothing would let the wait below pass at once.
        QVERIFY(window.is_downloading);
        QVERIFY(action_buttons_enabled(window, false));
        QVERIFY(window.path_var->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!window.is_downloading, SYNC_TIMEOUT_MS);

        verify_one_box(boxes, "Hotovo", QMessageBox::Information, "Stahování/aktualizace dokončena.",
                       &window);
        // The box opens before the window leaves its busy state, so the end of the wait also means
        // that the box has been closed.
        QVERIFY(at_box[0].busy);
        QCOMPARE(at_box[0].status, QString("Hotovo. Hra je stažená/aktualizovaná."));
        QCOMPARE(at_box[0].bar, 100.0);
        QCOMPARE(at_box[0].label, QString("3.0 MB / 3.0 MB"));
        QVERIFY(action_buttons_enabled(window, true));
        QCOMPARE(read_file(dir / "game" / "data" / "a b.dat"), small);
        QCOMPARE(read_file(dir / "game" / "qel.exe"), large);

        // A second run on the same window and queue finds everything current.
        QTest::mouseClick(window.btn_start, Qt::LeftButton);
        QVERIFY(action_buttons_enabled(window, false));
        // The click has already replaced the first run's label, so the 3.0 MB seen later comes
        // from the second run.
        QCOMPARE(window.progress_label->text(), QString("0 / 0 MB"));
        QTRY_VERIFY_WITH_TIMEOUT(!window.is_downloading, SYNC_TIMEOUT_MS);
        QCOMPARE(boxes.size(), 2u);
        QCOMPARE(boxes[1].title, QString("Hotovo"));
        QCOMPARE(at_box[1].label, QString("3.0 MB / 3.0 MB"));
        // Still the single request of the first run: a current file is counted in the label's
        // amounts but not fetched again.
        QCOMPARE(server.requests("/files/qel.exe"), 1);
        QVERIFY(action_buttons_enabled(window, true));
    }

    void the_worker_gets_the_trimmed_folder_and_the_field_keeps_its_blanks() {
        TestServer server;
        publish_files(server, {{"a.dat", "obsah"}});
        TempDir dir;
        fs::create_directories(dir / "game"); // an existing folder is accepted as it is
        const QString typed = "  " + QString::fromStdString((dir / "game").string()) + " \t";
        LauncherApp window(settings_for(server));
        window.show();
        window.path_var->setText(typed);
        std::vector<SeenBox> boxes;
        ModalWatcher watcher(close_boxes_into(boxes));
        QTest::mouseClick(window.btn_start, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window.is_downloading, SYNC_TIMEOUT_MS);
        QCOMPARE(boxes.size(), 1u);
        QCOMPARE(boxes[0].title, QString("Hotovo"));
        // The file lies under the path without blanks, so the worker was given the trimmed text,
        // while the field is compared with the full typed string.
        QCOMPARE(read_file(dir / "game" / "a.dat"), std::string("obsah"));
        QCOMPARE(window.path_var->text(), typed);
    }

    void a_failed_sync_shows_its_error_and_hands_the_buttons_back() {
        TestServer server; // serves no manifest: 404
        TempDir dir;
        LauncherApp window(settings_for(server));
        window.show();
        window.path_var->setText(QString::fromStdString((dir / "game").string()));
        std::vector<SeenBox> boxes;
        std::vector<WindowAtBox> at_box;
        ModalWatcher watcher(close_boxes_into(boxes, record_window_into(at_box, window)));
        QTest::mouseClick(window.btn_start, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window.is_downloading, SYNC_TIMEOUT_MS);
        QCOMPARE(boxes.size(), 1u);
        QCOMPARE(boxes[0].title, QString("Chyba"));
        QCOMPARE(boxes[0].icon, QMessageBox::Critical);
        QVERIFY(!boxes[0].text.isEmpty());
        QVERIFY(at_box[0].busy);
        QCOMPARE(at_box[0].status, "Chyba: " + boxes[0].text);
        QVERIFY(action_buttons_enabled(window, true));
        QCOMPARE(window.status_var->text(), "Chyba: " + boxes[0].text);
        // Bar and label stand as at the start of a run. Even a progress message without amounts
        // would have moved the bar to 1 and written 0 B / 0 B.
        QCOMPARE(window.progress->value(), 0.0);
        QCOMPARE(window.progress_label->text(), QString("0 / 0 MB"));
    }

    void a_folder_that_another_sync_holds_is_refused_in_the_chyba_box() {
        TestServer server;
        publish_files(server, {{"a.dat", "obsah"}});
        TempDir dir;
        fs::create_directories(dir / "game");
        const FolderLock other_run(dir / "game"); // qel_sync or another window, as far as the folder knows
        LauncherApp window(settings_for(server));
        window.show();
        window.path_var->setText(QString::fromStdString((dir / "game").string()));
        std::vector<SeenBox> boxes;
        ModalWatcher watcher(close_boxes_into(boxes));
        QTest::mouseClick(window.btn_start, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window.is_downloading, SYNC_TIMEOUT_MS);
        QCOMPARE(boxes.size(), 1u);
        QCOMPARE(boxes[0].title, QString("Chyba"));
        QVERIFY2(boxes[0].text.contains("už stahuje jiný běh"), qPrintable(boxes[0].text));
        // The lock is tried before the manifest is asked for: a refused run sends nothing.
        QCOMPARE(server.total_requests(), 0);
        // Checked while other_run still holds the folder, so neither the lock nor the refused run
        // leaves a file inside.
        QVERIFY(fs::is_empty(dir / "game"));
        QVERIFY(action_buttons_enabled(window, true));
    }
};

int main(int argc, char** argv) {
    LauncherSyncTest tests;
    return run_window_tests(tests, argc, argv);
}

#include "launcher_sync_test.moc"
