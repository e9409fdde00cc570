// The launcher window on its own: its controls, the start of a sync, the busy and idle states, the pump,
// the folder chooser, the account page and the keyboard.

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <vector>

#include "app/fractional_progress_bar.h"
#include "app/launcher_app.h"
#include "support/temp_dir.h"
#include "window_test_support.h"

namespace {

// The status of a window in which nothing has happened yet; tests compare with it to show that an
// action left the status alone.
const QString READY = "Připraveno.";
// The label before any progress is known. It differs from "0 B / 0 B", which the label shows once
// a progress message without sizes has been applied.
const QString EMPTY_PROGRESS = "0 / 0 MB";
// A fixed home makes the default folder predictable. Nothing is created there, as the start test
// checks.
const QString HOME = "/home/hrac";

// Geometry of `widget` in the window's coordinates.
QRect in_window(const LauncherApp& window, const QWidget* widget) {
    // The top left corner is mapped through all parents, so that widgets from different group
    // boxes can be compared with one another.
    return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
}

// Finds a control by type and object name. A missing one ends the whole test program through
// qFatal, so callers use the result without a null check.
template <typename Widget> Widget* child(const LauncherApp& window, const char* name) {
    auto* widget = window.findChild<Widget*>(name);
    if (!widget)
        qFatal("no control named %s", name);
    return widget;
}

// Receives the addresses that the desktop services would open in a browser.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    std::vector<QUrl> urls;

public slots:
    // Called by its name: the tests pass "open" to setUrlHandler as a string, so renaming this
    // slot breaks them only at run time.
    void open(const QUrl& url) { urls.push_back(url); }
};

} // namespace

// Most tests build a LauncherApp of their own and drive it by its slots, by mouse and keys, or by
// messages put into its progress queue. Where a sync has to be under way, a server that leaves the
// manifest unanswered keeps the worker waiting, so the messages under test come from the test
// alone. Waits use QTRY macros, which keep the event loop turning so that the pump's timer can
// fire.
class LauncherAppTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before all tests, because each window takes its default folder from HOME when it
    // is constructed.
    void initTestCase() { qputenv("HOME", HOME.toUtf8()); }

    void window_has_title_size_and_no_menu_bar() {
        LauncherApp window;
        QCOMPARE(window.windowTitle(), QString("QeL Orvandel CZ/SK 2.4.1c Launcher / Updater"));
        QCOMPARE(window.size(), QSize(750, 290));
        QCOMPARE(window.minimumSize(), QSize(750, 290));
        // QWIDGETSIZE_MAX is Qt's value for no upper limit, so the window may grow but not shrink
        // below its first size.
        QCOMPARE(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        QVERIFY(!window.findChild<QMenuBar*>());
    }

    void window_has_the_launcher_icon_in_every_size() {
        LauncherApp window;
        const QList<QSize> sizes = window.windowIcon().availableSizes();
        for (const int side : {16, 24, 32, 48, 64, 128, 256})
            QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QString::number(side)));
        // Together with the loop this pins the exact set: the seven sizes are there and no others.
        QCOMPARE(sizes.size(), 7);
    }

    void f1_shows_the_versions_of_the_launcher_and_its_libraries() {
        LauncherApp window;
        window.show();
        // Key events need an active window, so the test waits for activation before it presses F1.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        std::vector<SeenBox> boxes;
        ModalWatcher watcher(close_boxes_into(boxes));
        QTest::keyClick(&window, Qt::Key_F1);
        QTRY_COMPARE(boxes.size(), 1u);
        // Then the keys that must sign the manifest (none in this build: any manifest is taken).
        QString expected =
            QString("QeL Orvandel Launcher %1\n"
                    "Spouštěč a aktualizátor hry Quellmoor 2.4.1c služby Orvandel.\n\n"
                    "%2\n\n"
                    "Knihovny:\nQt %3\n")
                .arg(LAUNCHER_VERSION, QString::fromStdString(public_keys_text(pinned_public_keys())),
                     qVersion());
        // The expected text ends in a line break, so only the start of the box's text is compared.
        // The lines after it depend on the loaded libraries and are checked separately.
        verify_one_box(boxes, "O programu", QMessageBox::Information, expected, &window);
        // The engine's libraries by their own names, in the versions loaded (the same function gives the
        // texts; its own test checks them).
        const QStringList libraries = boxes[0].text.mid(expected.size()).split('\n');
        // Cutting off the expected start leaves the library lines. Exactly three parts also means
        // no line break after the last one, which would add an empty fourth part.
        QCOMPARE(libraries.size(), 3);
        QVERIFY2(libraries[0].startsWith("libcurl "), qPrintable(libraries[0]));
        QVERIFY2(libraries[1].startsWith("OpenSSL "), qPrintable(libraries[1]));
        QVERIFY2(libraries[2].startsWith("libsodium "), qPrintable(libraries[2]));
        QCOMPARE(window.status_var->text(), READY);
    }

    void controls_have_their_texts_and_start_enabled_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("caption") << "caption"
                                 << "Složka s QeL klientem:";
        QTest::newRow("btn_browse") << "btn_browse"
                                    << "Procházet...";
        QTest::newRow("progress_label") << "progress_label" << EMPTY_PROGRESS;
        QTest::newRow("lbl_status") << "lbl_status" << READY;
        QTest::newRow("btn_start") << "btn_start"
                                   << "Stáhnout / aktualizovat";
        QTest::newRow("btn_run") << "btn_run"
                                 << "Spustit hru!";
        QTest::newRow("btn_shortcut") << "btn_shortcut"
                                      << "Vytvořit zástupce na ploše";
        QTest::newRow("btn_account") << "btn_account"
                                     << "Vytvořit účet";
    }

    void controls_have_their_texts_and_start_enabled() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        LauncherApp window;
        // Looked up as a plain QWidget because the rows mix labels and buttons. These have no
        // common base class with text(), hence the casts that follow.
        QWidget* widget = child<QWidget>(window, name.toUtf8().constData());
        if (auto* label = qobject_cast<QLabel*>(widget))
            QCOMPARE(label->text(), text);
        else
            QCOMPARE(qobject_cast<QPushButton*>(widget)->text(), text);
        QVERIFY(widget->isEnabled());
    }

    void window_starts_idle_with_an_empty_bar_and_the_default_folder() {
        LauncherApp window;
        QCOMPARE(child<QGroupBox>(window, "frame_path")->title(), QString("Umístění hry"));
        // The same object, not just an equal text: path_var is the entry that the layout shows.
        QCOMPARE(window.path_var, child<QLineEdit>(window, "entry_path"));
        QCOMPARE(window.path_var->text(), HOME + "/Games/Quellmoor 2.4.1c");
        QVERIFY(window.path_var->isEnabled());
        // The wrapper counts in fractions while the QProgressBar inside it holds an int, so both
        // values are checked.
        QCOMPARE(window.progress->maximum(), 100.0);
        QCOMPARE(window.progress->value(), 0.0);
        QCOMPARE(window.progress->bar()->value(), 0);
        QCOMPARE(window.progress_label->text(), EMPTY_PROGRESS);
        QCOMPARE(window.status_var->text(), READY);
        QVERIFY(!window.is_downloading);
        QVERIFY(!window.download_thread);
        QVERIFY(action_buttons_enabled(window, true));
        QVERIFY(!QDir(window.path_var->text()).exists()); // the default folder is not created at start
    }

    // Checks the layout in pixels. QRect's right() and bottom() name the last pixel inside, so the
    // next free one is one further: with top 10 and height 20, bottom() is 29, and a widget after
    // a gap of 5 starts at 29 + 1 + 5 = 35. The sums below follow this pattern.
    void controls_sit_in_order_with_their_margins() {
        LauncherApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QRect frame_path = in_window(window, child<QWidget>(window, "frame_path"));
        const QRect caption = in_window(window, child<QWidget>(window, "caption"));
        // path_frame is a layout, not a widget, so in_window cannot take it. Its rectangle is
        // relative to frame_path and is shifted by that widget's place in the window.
        const QRect path_frame =
            child<QLayout>(window, "path_frame")
                ->contentsRect()
                .translated(child<QWidget>(window, "frame_path")->mapTo(&window, QPoint(0, 0)));
        const QRect entry = in_window(window, window.path_var);
        const QRect browse = in_window(window, child<QWidget>(window, "btn_browse"));
        const QRect frame_progress = in_window(window, child<QWidget>(window, "frame_progress"));
        const QRect bar = in_window(window, window.progress);
        const QRect label = in_window(window, window.progress_label);
        const QRect status = in_window(window, window.status_var);
        const QRect buttons_frame = in_window(window, child<QWidget>(window, "buttons_frame"));
        const int width = window.width();

        QCOMPARE(frame_path.topLeft(), QPoint(10, 10));
        // A margin of 10 on the left and on the right.
        QCOMPARE(frame_path.width(), width - 20);
        QCOMPARE(caption.left(), path_frame.left());
        QCOMPARE(path_frame.top(), caption.bottom() + 1 + 5);
        QCOMPARE(entry.left(), path_frame.left());
        QCOMPARE(browse.left(), entry.right() + 1 + 5);
        QCOMPARE(browse.right(), path_frame.right());
        QCOMPARE(frame_progress.top(), frame_path.bottom() + 1 + 10);
        QCOMPARE(frame_progress.left(), 10);
        QCOMPARE(frame_progress.width(), width - 20);
        QCOMPARE(bar.left(), frame_progress.left() + 2);
        QCOMPARE(bar.right(), frame_progress.right() - 2);
        QCOMPARE(bar.top(), frame_progress.top() + 5);
        QCOMPARE(label.top(), bar.bottom() + 1 + 5);
        QCOMPARE(label.right(), bar.right()); // at the right edge, natural width
        QVERIFY(label.width() < bar.width() / 2);
        QCOMPARE(status.top(), frame_progress.bottom() + 1 + 5);
        QCOMPARE(status.left(), 10);
        QCOMPARE(status.width(), width - 20);
        QCOMPARE(buttons_frame.top(), status.bottom() + 1 + 5);
        // Integer halves may round either way, so a centre that is one pixel off still counts as
        // centred.
        QVERIFY(qAbs(buttons_frame.center().x() - width / 2) <= 1); // centred, natural width
        QRect previous = in_window(window, window.btn_start);
        QCOMPARE(previous.left(), buttons_frame.left() + 5);
        // Walks the row from left to right, comparing each button with the one before it, so a
        // changed order fails as well as a changed gap.
        for (QPushButton* button : {window.btn_run, window.btn_shortcut, window.btn_account}) {
            const QRect next = in_window(window, button);
            QCOMPARE(next.left(), previous.right() + 1 + 10);
            QCOMPARE(next.top(), previous.top());
            previous = next;
        }
        // Mirrors the check on the first button: 5 free pixels at the end of the row too.
        QCOMPARE(previous.right() + 5, buttons_frame.right());
    }

    void only_the_width_stretches_when_the_window_grows() {
        LauncherApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QRect entry = in_window(window, window.path_var);
        const QRect buttons = in_window(window, child<QWidget>(window, "buttons_frame"));
        const QRect caption = in_window(window, child<QWidget>(window, "caption"));
        const QRect status = in_window(window, window.status_var);
        // Grows both directions by 200, from 750 x 290, so the differences checked below are easy
        // to read.
        window.resize(950, 490);
        QTRY_COMPARE(window.size(), QSize(950, 490));
        QTRY_COMPARE(in_window(window, window.path_var).width(), entry.width() + 200);
        QCOMPARE(in_window(window, window.path_var).height(), entry.height());
        // 24 is twice the outer margin of 10 plus twice the inner padding of 2; at a width of 950
        // the bar gets 926.
        QCOMPARE(in_window(window, window.progress).width(), window.width() - 24);
        QCOMPARE(in_window(window, window.progress_label).right(),
                 in_window(window, window.progress).right());
        QCOMPARE(in_window(window, child<QWidget>(window, "caption")), caption);
        QCOMPARE(in_window(window, window.status_var).width(), status.width() + 200);
        const QRect grown_buttons = in_window(window, child<QWidget>(window, "buttons_frame"));
        QCOMPARE(grown_buttons.size(), buttons.size());
        QCOMPARE(grown_buttons.top(), buttons.top()); // the extra height stays empty below the buttons
        // The row keeps its size and stays centred, so it moves by half of the extra 200.
        QCOMPARE(grown_buttons.left(), buttons.left() + 100);
    }

    void a_long_status_does_not_widen_the_window() {
        LauncherApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The 400 letters form one word with no place to break, the hardest case for a label that
        // wraps at spaces.
        window.status_var->setText(QString("Stahuji ") + QString(400, 'x') + " (pokus 1/70)...");
        // A new text takes effect on the layout only when events are processed; without the wait
        // the size would be compared too early.
        QTest::qWait(50);
        QCOMPARE(window.size(), QSize(750, 290));
    }

    void a_long_status_wraps_instead_of_being_cut_off_data() {
        QTest::addColumn<QString>("status");
        // Long texts of the kind the sync reports, with a long file path and an explanation from
        // the network library in them.
        QTest::newRow("a retry") << "Chyba při stahování data/textury/krajina/les_a_hory_2.pak: Timeout was "
                                    "reached (Operation timed out after 30000 milliseconds with 0 bytes "
                                    "received) – zkusím znovu za 5s (3/70)";
        QTest::newRow("a failure") << "Chyba: Soubor data/textury/krajina/les_a_hory_2.pak se nepodařilo "
                                      "stáhnout ani po 70 pokusech: Could not resolve host: "
                                      "aktualizace.orvandel.cz (Could not resolve hostname)";
    }

    void a_long_status_wraps_instead_of_being_cut_off() {
        QFETCH(QString, status);
        LauncherApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Measured while the short first status is shown, as the unit for the line counts below.
        const int one_line = window.status_var->height();
        window.status_var->setText(status);
        // Taken directly after setText, before the event loop has run. The layout has not moved
        // yet, so this is still the old place of the buttons.
        const QRect buttons = in_window(window, child<QWidget>(window, "buttons_frame"));
        QTRY_VERIFY(window.status_var->height() > one_line);
        // Tall enough for every line at its width, so the end of the text is seen...
        QVERIFY(window.status_var->height() >= window.status_var->heightForWidth(window.status_var->width()));
        QVERIFY(window.status_var->heightForWidth(window.status_var->width()) >= 2 * one_line);
        // ...and everything below it moved down, still inside the unchanged window.
        QCOMPARE(window.size(), QSize(750, 290));
        const QRect moved = in_window(window, child<QWidget>(window, "buttons_frame"));
        // The buttons move by exactly the height the label gained: if it grows from 20 to 40, they
        // sit 20 lower.
        QCOMPARE(moved.top(), buttons.top() + window.status_var->height() - one_line);
        QVERIFY(in_window(window, window.status_var).bottom() < moved.top());
        QVERIFY(moved.bottom() < window.height());
        QCOMPARE(window.status_var->text(), status);
    }

    void a_blank_folder_is_refused_with_a_box_data() {
        QTest::addColumn<QString>("folder");
        QTest::newRow("empty") << "";
        QTest::newRow("spaces") << "   ";
        // The no-break space shows that blank means more than ASCII white space. It can come in
        // with text pasted from a web page.
        QTest::newRow("tab and no-break space") << " \t\u00a0 ";
    }

    void a_blank_folder_is_refused_with_a_box() {
        QFETCH(QString, folder);
        LauncherApp window;
        window.show();
        window.path_var->setText(folder);
        std::vector<SeenBox> boxes;
        ModalWatcher watcher(close_boxes_into(boxes));
        // The watcher closes the box from inside the click, so the click returns only when the
        // refusal is over and the state can be checked.
        QTest::mouseClick(window.btn_start, Qt::LeftButton);
        verify_one_box(boxes, "Chyba", QMessageBox::Critical, "Zadej prosím cílovou složku s hrou.", &window);
        // The field keeps precisely what was typed; the refusal does not trim or clear it.
        QCOMPARE(window.path_var->text(), folder);
        QCOMPARE(window.status_var->text(), READY);
        QCOMPARE(window.progress_label->text(), EMPTY_PROGRESS);
        QVERIFY(!window.is_downloading);
        QVERIFY(!window.download_thread);
        QVERIFY(action_buttons_enabled(window, true));
    }

    void a_folder_that_cannot_be_made_is_refused_and_nothing_changes() {
        TempDir dir;
        // A plain file in the middle of the path makes it impossible to create the folder below
        // it, without depending on access rights, which do not stop a privileged user.
        write_file(dir / "plain-file", "not a folder");
        const QString folder = QString::fromStdString((dir / "plain-file" / "game").string());
        LauncherApp window;
        window.show();
        window.path_var->setText(folder);
        // Values that a fresh window does not have. If the display were reset before the folder is
        // made, they would be lost and the checks below would fail.
        window.progress->set_value(37.5);
        window.progress_label->setText("1.0 MB / 4.0 MB");
        window.status_var->setText("Hotovo a.dat");
        std::vector<SeenBox> boxes;
        ModalWatcher watcher(close_boxes_into(boxes));
        // Called directly instead of through the button; the click in the test above covers that
        // way in.
        window.start_download();
        verify_one_box(boxes, "Chyba", QMessageBox::Critical, "Nelze vytvořit složku:\n", &window);
        QCOMPARE(window.progress->value(), 37.5);
        QCOMPARE(window.progress_label->text(), QString("1.0 MB / 4.0 MB"));
        QCOMPARE(window.status_var->text(), QString("Hotovo a.dat"));
        QCOMPARE(window.path_var->text(), folder);
        QVERIFY(!window.is_downloading);
        QVERIFY(!window.download_thread);
        QVERIFY(action_buttons_enabled(window, true));
        QVERIFY(!std::filesystem::exists(dir / "plain-file" / "game"));
    }

    void starting_a_sync_resets_the_display_and_turns_busy() {
        TestServer server;
        // The worker stays in its first request, so the window remains busy for the whole test.
        server.script(MANIFEST_PATH, {never_answered()});
        TempDir dir;
        LauncherApp window(settings_for(server, LONG_WAIT));
        window.show();
        window.path_var->setText(QString::fromStdString((dir / "game").string()));
        // Leftovers of an earlier run, with a value in each part of the display, so that every
        // reset can be seen.
        window.progress->set_value(64);
        window.progress_label->setText("1.0 MB / 4.0 MB");
        window.status_var->setText("Chyba: dříve");
        window.start_download();
        // What start_download itself shows, before the pump has run.
        QCOMPARE(window.progress->value(), 0.0);
        QCOMPARE(window.progress->maximum(), 100.0);
        QCOMPARE(window.progress_label->text(), EMPTY_PROGRESS);
        QCOMPARE(window.status_var->text(), QString("Připravuji stahování..."));
        // The target folder is created by start_download itself, before the worker has received
        // anything.
        QVERIFY(std::filesystem::is_directory(dir / "game"));
        QVERIFY(window.is_downloading);
        QVERIFY(window.download_thread.has_value());
        QVERIFY(action_buttons_enabled(window, false));
        // Only the action buttons are locked. The folder entry and its browse button stay usable
        // for choosing the next folder.
        QVERIFY(window.path_var->isEnabled());
        QVERIFY(child<QPushButton>(window, "btn_browse")->isEnabled());
        // This status comes from the worker through the queue, so its arrival shows that both the
        // thread and the pump are running.
        QTRY_COMPARE(window.status_var->text(), QString("Stahuji manifest..."));
    }

    void a_busy_window_starts_no_second_sync() {
        BusyWindow busy;
        LauncherApp& window = busy.window;
        std::vector<SeenBox> boxes;
        ModalWatcher watcher(close_boxes_into(boxes));
        // A blank field would bring up a box if the call went as far as checking it. No box
        // therefore means that the busy check comes first.
        window.path_var->setText("");
        window.start_download(); // would complain about the blank folder if it did anything
        QTest::mouseClick(window.btn_start, Qt::LeftButton);
        // Time for a second worker, if there were one, to reach the server and be counted.
        QTest::qWait(300);
        QVERIFY(boxes.empty());
        QCOMPARE(busy.server.requests(MANIFEST_PATH), 1);
        QCOMPARE(window.status_var->text(), QString("Stahuji manifest..."));
        QVERIFY(window.is_downloading);
    }

    void the_pump_runs_every_100_ms_and_applies_status_and_progress() {
        BusyWindow busy;
        LauncherApp& window = busy.window;
        window.progress_queue->put(ProgressMessage::status("Nalezeno 3 souborů, začínám synchronizaci..."));
        QCOMPARE(window.status_var->text(),
                 QString("Stahuji manifest...")); // applied by the pump, not at once
        // 300 ms leaves room for about three ticks of 100 ms, so a slow machine passes but a much
        // slower pump does not.
        QTRY_COMPARE_WITH_TIMEOUT(window.status_var->text(),
                                  QString("Nalezeno 3 souborů, začínám synchronizaci..."), 300);
        // 5 of 100 MB done gives 5 percent. The 95 MB left at 2.5 MB/s take 38 s, but the window
        // does not work that out: speed and time left come with the message.
        window.progress_queue->put(
            ProgressMessage::progress(5 * 1024 * 1024, 100 * 1024 * 1024, 2.5 * 1024 * 1024, 38));
        QTRY_COMPARE_WITH_TIMEOUT(window.progress_label->text(),
                                  QString("5.0 MB / 100.0 MB – 2.5 MB/s zbývá ~ 38s"), 300);
        QCOMPARE(window.progress->value(), 5.0);
        // A progress message changes the bar and the label and leaves the status line as it was.
        QCOMPARE(window.status_var->text(), QString("Nalezeno 3 souborů, začínám synchronizaci..."));
        QVERIFY(window.is_downloading);
        QVERIFY(action_buttons_enabled(window, false));
    }

    void several_messages_are_applied_in_one_tick_in_order() {
        BusyWindow busy;
        LauncherApp& window = busy.window;
        // All five are put without returning to the event loop, so the pump finds them together at
        // its next tick.
        window.progress_queue->put(ProgressMessage::status("Stahuji a.dat (pokus 1/70)..."));
        window.progress_queue->put(ProgressMessage::progress(10, 40));
        window.progress_queue->put(ProgressMessage::status("Hotovo a.dat"));
        window.progress_queue->put(ProgressMessage::progress(20, 40));
        window.progress_queue->put(ProgressMessage::status("Stahuji b.dat (pokus 1/70)..."));
        // The first change that the test can see is the state after the last of them.
        QTRY_VERIFY(window.status_var->text() != "Stahuji manifest...");
        QCOMPARE(window.status_var->text(), QString("Stahuji b.dat (pokus 1/70)..."));
        // The later progress message wins: 20 of 40 is 50 percent, where the first alone would
        // have given 25.
        QCOMPARE(window.progress->value(), 50.0);
        QCOMPARE(window.progress_label->text(), QString("20.0 B / 40.0 B"));
        // The drain has emptied the queue, so nothing is left over for a later tick.
        QVERIFY(!window.progress_queue->take());
    }

    void the_bar_changes_once_per_drain_and_still_counts_every_message() {
        BusyWindow busy;
        LauncherApp& window = busy.window;
        int bar_changes = 0;
        // Connected only now, after the window turned busy, so the changes made at the start of
        // the sync are not counted.
        connect(window.progress->bar(), &QProgressBar::valueChanged, this, [&] { ++bar_changes; });
        for (int message = 0; message < 30; ++message)
            window.progress_queue->put(ProgressMessage::progress(std::nullopt, std::nullopt));
        window.progress_queue->put(ProgressMessage::status("Stahuji a.dat (pokus 1/70)..."));
        QTRY_COMPARE(window.status_var->text(), QString("Stahuji a.dat (pokus 1/70)..."));
        QCOMPARE(window.progress->value(), 30.0); // the fallback step counted all thirty
        QCOMPARE(window.progress_label->text(), QString("0 B / 0 B"));
        // Thirty steps with one repaint: the value is added up during the drain and handed to the
        // bar once at its end.
        QCOMPARE(bar_changes, 1);
    }

    void a_box_shows_the_state_up_to_its_message_from_the_same_drain() {
        BusyWindow busy;
        LauncherApp& window = busy.window;
        std::vector<SeenBox> boxes;
        // One entry per box, holding what the window shows and what it tells assistive technology
        // at the moment the box is open.
        std::vector<std::vector<QString>> at_box;
        ModalWatcher watcher(close_boxes_into(boxes, [&](const SeenBox&) {
            at_box.push_back({window.status_var->text(), window.progress_label->text(),
                              QString::number(window.progress->value()), window.status_var->accessibleName(),
                              window.progress_label->accessibleName(),
                              window.progress->bar()->accessibleDescription()});
        }));
        // The four messages are put together, so the error is handled in the middle of a drain.
        // The progress before it has to be on the screen by then, although the display is
        // otherwise updated only at the end.
        window.progress_queue->put(ProgressMessage::status("Stahuji a.dat (pokus 70/70)..."));
        window.progress_queue->put(ProgressMessage::progress(30, 100, 10.0, 7));
        window.progress_queue->put(ProgressMessage::error("Soubor a.dat selhal"));
        window.progress_queue->put(ProgressMessage::done(false));
        QTRY_VERIFY(!window.is_downloading);
        QCOMPARE(boxes.size(), 1u);
        const QString label = "30.0 B / 100.0 B – 10.0 B/s zbývá ~ 7s";
        // The status and progress label each appear twice, as visible text and as accessible name.
        // The error text has replaced the retry status, and 30 of 100 shows as 30 on the bar.
        QCOMPARE(at_box[0],
                 (std::vector<QString>{"Chyba: Soubor a.dat selhal", label, "30",
                                       "Chyba: Soubor a.dat selhal", label, "Staženo 30.0 B z 100.0 B"}));
    }

    void assistive_technology_is_told_at_once_of_the_start_a_retry_and_the_end() {
        BusyWindow busy;
        LauncherApp& window = busy.window;
        // The start: told by start_download itself.
        QCOMPARE(window.progress_label->accessibleName(), EMPTY_PROGRESS);
        QCOMPARE(window.progress->bar()->accessibleDescription(), QString("Staženo 0 B z 0 B"));
        const QString retry = "Chyba při stahování a.dat: spojení přerušeno – zkusím znovu za 5s (2/70)";
        window.progress_queue->put(ProgressMessage::progress(10, 40, 5.0, 6));
        // Sent as retry_status and not as a plain status: the kind of message marks it as news to
        // be passed on without delay.
        window.progress_queue->put(ProgressMessage::retry_status(retry.toStdString()));
        QTRY_COMPARE(window.status_var->text(), retry);
        QCOMPARE(window.status_var->accessibleName(), retry); // in the same drain, however recent the last
        QCOMPARE(window.progress->bar()->accessibleDescription(), QString("Staženo 10.0 B z 40.0 B"));
        std::vector<SeenBox> boxes;
        // The successful end opens a box, and the watcher has to close it before the window can
        // turn idle.
        ModalWatcher watcher(close_boxes_into(boxes));
        window.progress_queue->put(ProgressMessage::progress(40, 40));
        window.progress_queue->put(ProgressMessage::done(true));
        QTRY_VERIFY(!window.is_downloading);
        // The last texts must reach the accessible names too, even though the retry was announced
        // only a moment before.
        QCOMPARE(window.status_var->accessibleName(), QString("Hotovo. Hra je stažená/aktualizovaná."));
        QCOMPARE(window.progress_label->accessibleName(), QString("40.0 B / 40.0 B"));
        QCOMPARE(window.progress->bar()->accessibleDescription(), QString("Staženo 40.0 B z 40.0 B"));
    }

    void an_error_shows_once_and_the_following_done_changes_nothing() {
        BusyWindow busy;
        LauncherApp& window = busy.window;
        window.progress_queue->put(ProgressMessage::progress(30, 100, 10.0, 7));
        // Waits until this progress has been applied, so that the error arrives in a later drain
        // and has an earlier state to preserve.
        QTRY_COMPARE(window.progress->value(), 30.0);
        QString status_during_box;
        bool buttons_disabled_during_box = false;
        std::vector<SeenBox> boxes;
        // Records the state during the box; once it has closed, the buttons are handed back and
        // the order could no longer be told.
        ModalWatcher watcher(close_boxes_into(boxes, [&](const SeenBox&) {
            status_during_box = window.status_var->text();
            buttons_disabled_during_box = action_buttons_enabled(window, false) && window.is_downloading;
        }));
        // The angle brackets look like markup. The text has to reach the box and the status line
        // unchanged, brackets included.
        window.progress_queue->put(
            ProgressMessage::error("Soubor a.dat selhal po 70 pokusech: <spojení> přerušeno"));
        window.progress_queue->put(ProgressMessage::done(false));
        QTRY_VERIFY(action_buttons_enabled(window, true));
        verify_one_box(boxes, "Chyba", QMessageBox::Critical,
                       "Soubor a.dat selhal po 70 pokusech: <spojení> přerušeno", &window);
        QCOMPARE(status_during_box,
                 QString("Chyba: Soubor a.dat selhal po 70 pokusech: <spojení> přerušeno"));
        QVERIFY(buttons_disabled_during_box);
        QVERIFY(!window.is_downloading);
        // Lets at least two more ticks pass, so that a second box or a late change of the status
        // would show up.
        QTest::qWait(250);
        QCOMPARE(boxes.size(), 1u);
        QCOMPARE(window.status_var->text(),
                 QString("Chyba: Soubor a.dat selhal po 70 pokusech: <spojení> přerušeno"));
        // The bar and the label keep the last progress, speed and time left included.
        QCOMPARE(window.progress->value(), 30.0);
        QCOMPARE(window.progress_label->text(), QString("30.0 B / 100.0 B – 10.0 B/s zbývá ~ 7s"));
    }

    void a_successful_end_shows_hotovo_and_hands_the_buttons_back_after_the_box() {
        BusyWindow busy;
        LauncherApp& window = busy.window;
        QString status_during_box;
        bool buttons_disabled_during_box = false;
        std::vector<SeenBox> boxes;
        ModalWatcher watcher(close_boxes_into(boxes, [&](const SeenBox&) {
            status_during_box = window.status_var->text();
            buttons_disabled_during_box = action_buttons_enabled(window, false) && window.is_downloading;
        }));
        window.progress_queue->put(ProgressMessage::progress(40, 40));
        window.progress_queue->put(ProgressMessage::done(true));
        // Put behind the end on purpose: it shows that the pump keeps working after a run and
        // applies what comes after the box.
        window.progress_queue->put(ProgressMessage::status("po konci"));
        // Once this text is there, the done message before it has been dealt with completely, so
        // the idle state can be checked without another wait.
        QTRY_COMPARE(window.status_var->text(), QString("po konci"));
        verify_one_box(boxes, "Hotovo", QMessageBox::Information, "Stahování/aktualizace dokončena.",
                       &window);
        QCOMPARE(status_during_box, QString("Hotovo. Hra je stažená/aktualizovaná."));
        QVERIFY(buttons_disabled_during_box);
        QVERIFY(!window.is_downloading);
        QVERIFY(action_buttons_enabled(window, true));
        // 40 of 40 puts the bar at its maximum.
        QCOMPARE(window.progress->value(), 100.0);
        QCOMPARE(window.progress_label->text(), QString("40.0 B / 40.0 B"));
    }

    void a_failed_end_without_error_turns_idle_without_a_box() {
        BusyWindow busy;
        LauncherApp& window = busy.window;
        std::vector<SeenBox> boxes;
        ModalWatcher watcher(close_boxes_into(boxes));
        // The end message alone opens no box for a failure; the box belongs to the error message,
        // which is left out here.
        window.progress_queue->put(ProgressMessage::done(false));
        QTRY_VERIFY(!window.is_downloading);
        QVERIFY(action_buttons_enabled(window, true));
        QVERIFY(boxes.empty());
        // The last status stays, because a failed end has no text of its own.
        QCOMPARE(window.status_var->text(), QString("Stahuji manifest..."));
    }

    void the_folder_can_change_while_busy() {
        BusyWindow busy;
        LauncherApp& window = busy.window;
        window.path_var->clear();
        // Real key presses instead of setText, which would work on a disabled field as well and
        // prove nothing.
        QTest::keyClicks(window.path_var, "/jinam");
        QCOMPARE(window.path_var->text(), QString("/jinam"));
        QVERIFY(window.is_downloading);
    }

    void the_chooser_starts_in_the_field_and_its_choice_replaces_it() {
        TempDir dir;
        std::filesystem::create_directories(dir / "start");
        std::filesystem::create_directories(dir / "chosen");
        const QString start = QString::fromStdString((dir / "start").string());
        const QString chosen = QString::fromStdString((dir / "chosen").string());
        LauncherApp window;
        window.show();
        window.path_var->setText(start);
        QString title;
        QString directory;
        bool modal = false;
        // Runs while the chooser is open. A failing QVERIFY in here leaves only the lambda, so the
        // values are copied out and compared after the click.
        ModalWatcher watcher([&](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            QVERIFY(dialog);
            title = dialog->windowTitle();
            directory = dialog->directory().absolutePath();
            modal = dialog->isModal() && dialog->parentWidget() == &window;
            // The user goes into the folder and takes it. (Selecting it from its parent would leave the
            // name field empty whenever the field has the keyboard focus, and take the parent.)
            dialog->setDirectory(chosen);
            // QFileDialog declares accept() as protected while QDialog has it public, so the call
            // goes through the base class. It is virtual, so the file dialog's own version still
            // runs.
            static_cast<QDialog*>(dialog)->accept(); // as the chooser's own button does
        });
        // The chooser is modal: the click returns after the watcher has accepted it, and by then
        // the field has its new text.
        QTest::mouseClick(child<QPushButton>(window, "btn_browse"), Qt::LeftButton);
        QCOMPARE(title, QString("Vyber složku s QeL (nebo cílovou složku instalace)"));
        QCOMPARE(directory, start);
        QVERIFY(modal);
        QCOMPARE(window.path_var->text(), chosen);
        QCOMPARE(window.status_var->text(), READY);
    }

    void the_chooser_starts_at_home_for_an_empty_field_and_cancel_changes_nothing() {
        TempDir home;
        // A home that really exists, since a dialog cannot open in a missing folder; the fixed one
        // need not exist on this machine.
        qputenv("HOME", QByteArray::fromStdString(home.path().string()));
        LauncherApp window;
        window.show();
        window.path_var->clear();
        QString directory;
        ModalWatcher watcher([&](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            QVERIFY(dialog);
            directory = dialog->directory().absolutePath();
            dialog->reject();
        });
        window.browse_folder();
        // Restored before the checks, because a failing check returns from the test at once and
        // the later tests would run with the wrong home.
        qputenv("HOME", HOME.toUtf8());
        QCOMPARE(directory, QString::fromStdString(home.path().string()));
        QCOMPARE(window.path_var->text(), QString());
    }

    void the_account_page_opens_in_the_browser() {
        UrlCatcher catcher;
        // Sends https addresses to the catcher instead of a browser, so the test opens nothing on
        // the desktop.
        QDesktopServices::setUrlHandler("https", &catcher, "open");
        LauncherApp window;
        window.show();
        QTest::mouseClick(window.btn_account, Qt::LeftButton);
        // Removed before the checks: a failing one returns early, and the handler would then still
        // point to a catcher that no longer exists.
        QDesktopServices::unsetUrlHandler("https");
        QCOMPARE(catcher.urls.size(), 1u);
        QCOMPARE(catcher.urls[0].scheme(), QString("https"));
        QCOMPARE(catcher.urls[0].path(), QString("/"));
        QCOMPARE(catcher.urls[0].fragment(), QString("register"));
        QCOMPARE(window.status_var->text(), QString("Otevírám stránku pro vytvoření účtu..."));
    }

    void an_account_page_that_nothing_can_open_shows_a_box() {
        // The offscreen platform has nothing that opens addresses.
        LauncherApp window;
        window.show();
        std::vector<SeenBox> boxes;
        ModalWatcher watcher(close_boxes_into(boxes));
        window.on_open_account();
        // The expected text ends in a line break, so the part after it is left open.
        verify_one_box(boxes, "Chyba", QMessageBox::Critical, "Nepodařilo se otevřít prohlížeč:\n", &window);
        // The announcement of the page must not be left in the status when nothing was opened.
        QCOMPARE(window.status_var->text(), READY);
    }

    void tab_walks_the_controls_in_reading_order() {
        LauncherApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.path_var->setFocus();
        const std::vector<QWidget*> expected{window.path_var,     child<QPushButton>(window, "btn_browse"),
                                             window.btn_start,    window.btn_run,
                                             window.btn_shortcut, window.btn_account};
        for (std::size_t step = 0; step < expected.size(); ++step) {
            QCOMPARE(QApplication::focusWidget(), expected[step]);
            // Sent to whichever widget has the focus, as a real key press would be, so the loop
            // follows the window's own Tab order.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(QApplication::focusWidget(), window.path_var); // and round again
    }

    void the_caption_names_the_folder_entry() {
        LauncherApp window;
        auto* caption = child<QLabel>(window, "caption");
        // The buddy link makes a screen reader read the caption as the name of the entry, which
        // has no visible text of its own to say what it is for.
        QCOMPARE(caption->buddy(), window.path_var);
        QAccessibleInterface* entry = QAccessible::queryAccessibleInterface(window.path_var);
        QVERIFY(entry);
        QCOMPARE(entry->text(QAccessible::Name), QString("Složka s QeL klientem:"));
        QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(window.progress->bar());
        QVERIFY(bar);
        // The bar has no caption beside it, so its name has to be set explicitly.
        QCOMPARE(bar->text(QAccessible::Name), QString("Průběh stahování"));
    }

    void enter_and_the_keypads_enter_press_the_focused_button_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier);
        // Qt tells the two keys apart: Key_Return is the one on the main block, Key_Enter the one
        // on the keypad, which also carries KeypadModifier.
        QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("the keypad's Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    }

    void enter_and_the_keypads_enter_press_the_focused_button() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("https", &catcher, "open");
        LauncherApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.btn_account->setFocus();
        QTest::keyClick(window.btn_account, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QDesktopServices::unsetUrlHandler("https");
        // Exactly one address also shows that a key press is not handled twice, once by the button
        // and once by the window.
        QCOMPARE(catcher.urls.size(), 1u);
    }

    void the_focus_waits_on_the_bar_during_a_run_and_comes_back_to_a_button_data() {
        QTest::addColumn<bool>("success");
        QTest::newRow("a good run: the game is next") << true;
        QTest::newRow("a failed run: another try") << false;
    }

    void the_focus_waits_on_the_bar_during_a_run_and_comes_back_to_a_button() {
        QFETCH(bool, success);
        TestServer server;
        server.script(MANIFEST_PATH, {never_answered()});
        TempDir dir;
        LauncherApp window(settings_for(server, LONG_WAIT));
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.path_var->setText(QString::fromStdString((dir / "game").string()));
        window.btn_start->setFocus();
        // Started by key, because then the focus is on a button that the start disables and has to
        // move somewhere.
        QTest::keyClick(window.btn_start, Qt::Key_Return);
        QVERIFY(window.is_downloading);
        // Left to itself, Qt would move the focus from the disabled button to another control that
        // accepts it, which could be the folder entry.
        QCOMPARE(QApplication::focusWidget(), window.progress->bar());
        // An entry reached by Tab selects its whole text, and the next key typed would replace the
        // folder.
        QVERIFY(!window.path_var->hasSelectedText());
        QTest::keyClick(window.progress->bar(), Qt::Key_X); // a stray key changes no folder
        QCOMPARE(window.path_var->text(), QString::fromStdString((dir / "game").string()));
        // Tab goes on to what can be used during the run, and round to the bar again.
        const std::vector<QWidget*> during{window.progress->bar(), window.path_var,
                                           child<QPushButton>(window, "btn_browse")};
        // One step more than there are controls: steps 0, 1 and 2 visit each of them and step 3,
        // with 3 % 3 = 0, expects the bar again.
        for (std::size_t step = 0; step <= during.size(); ++step) {
            QCOMPARE(QApplication::focusWidget(), during[step % during.size()]);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        // The last Tab of the loop moved the focus on to the folder entry, so it is put back on
        // the bar, where a user who pressed nothing would have it.
        window.progress->bar()->setFocus();
        std::vector<SeenBox> boxes;
        ModalWatcher watcher(close_boxes_into(boxes));
        // The error goes before the end, in the order a failing worker is expected to report. Both
        // runs therefore open one box, which the watcher closes.
        if (!success)
            window.progress_queue->put(ProgressMessage::error("Soubor a.dat selhal"));
        window.progress_queue->put(ProgressMessage::done(success));
        QTRY_VERIFY(!window.is_downloading);
        // The window's own focus, which it has again once the box has closed and the window is active.
        QTRY_COMPARE(window.focusWidget(), success ? window.btn_run : window.btn_start);
        // The bar takes the focus only during a run; if it kept it, the Tab test on an idle window
        // would find one stop too many.
        QCOMPARE(window.progress->bar()->focusPolicy(), Qt::NoFocus); // out of the Tab order again
    }

    void buttons_react_to_the_space_key() {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("https", &catcher, "open");
        LauncherApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.btn_account->setFocus();
        QTest::keyClick(window.btn_account, Qt::Key_Space);
        QDesktopServices::unsetUrlHandler("https");
        QCOMPARE(catcher.urls.size(), 1u);
        // Checks the status as well, so the key is shown to run the complete action and not merely
        // to open the address.
        QCOMPARE(window.status_var->text(), QString("Otevírám stránku pro vytvoření účtu..."));
    }
};

// The test object holds no window as a member, so it can be constructed before run_window_tests is
// called.
int main(int argc, char** argv) {
    LauncherAppTest tests;
    return run_window_tests(tests, argc, argv);
}

#include "launcher_app_test.moc"
