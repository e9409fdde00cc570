// "Spustit hru!" and "Vytvořit zástupce na ploše" as the user meets them: the boxes they show and the
// status line they leave, with real processes and HOME in a temporary folder.

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "app/launcher_app.h"
#include "support/game_fixtures.h"
#include "support/temp_dir.h"
#include "window_test_support.h"

namespace {

namespace fs = std::filesystem;

// Put into the status line by init, so that a test can tell a status left alone from one that was
// written again.
const QString EARLIER_STATUS = "Stav z dřívějška.";
// Both actions end their message with this text when no game is found; only the line before it
// differs.
const QString NOT_FOUND = "Nenašel jsem soubor Qel.exe / qel.exe v zadané složce.";

// What the test folder holds before the button is pressed.
enum class Game { none, missing_folder, not_executable, unrunnable, runnable, windows_program };
// What stands at home/Desktop before a shortcut is made; a_file blocks the place where the folder
// would have to be.
enum class Desktop { absent, a_file };

// Builds the game folder for one case and returns its path. The folder name contains spaces, so a
// command line or shortcut that splits the path at spaces fails the tests.
fs::path make_game(const fs::path& root, Game game) {
    const fs::path folder = root / "hra s mezerou";
    switch (game) {
    // Returns before anything is written, so the path names a folder that does not exist.
    case Game::missing_folder:
        return folder;
    case Game::none:
        write_file(folder / "readme.txt", "no game here");
        break;
    case Game::not_executable:
        // Mode 0644 has no execute bit for anyone, so the file is found by name but cannot be
        // started.
        write_file_with_mode(folder / "qel", "#!/bin/sh\n", 0644);
        break;
    case Game::unrunnable:
        // Mode 0755 passes a check of the execute right. The content has neither a #! line nor a
        // program header, so the failure comes only when the system tries to run it.
        write_file_with_mode(folder / "qel", "neither a script nor a program", 0755);
        break;
    case Game::runnable:
        write_recording_script(folder / "qel", root / "records");
        break;
    case Game::windows_program:
        // A script under the Windows name, so that a start without wine would leave a record too
        // and could be told from one through wine.
        write_recording_script(folder / "Qel.exe", root / "records");
        break;
    }
    return folder;
}

// Every test gets its own temporary folder, environment and window from init and gives them back
// in cleanup. The tests call the window's slots directly, then look at the boxes, the status line
// and the records that the started scripts leave.
class GameActionsTest : public QObject {
    Q_OBJECT

private slots:
    // The environment has to be in place before the window is constructed, because the window
    // derives its default folder from HOME.
    void init() {
        dir = std::make_unique<TempDir>();
        // No wine unless a test puts one there; the recording script needs no search path of its own.
        path = std::make_unique<ScopedEnvironment>("PATH", (dir->path() / "bin").string());
        home = std::make_unique<ScopedEnvironment>("HOME", (dir->path() / "home").string());
        // An XDG_CONFIG_HOME inherited from the user's session could lead the search for
        // user-dirs.dirs away from the temporary home.
        config_home = std::make_unique<ScopedEnvironment>("XDG_CONFIG_HOME", std::nullopt);
        window = std::make_unique<LauncherApp>();
        window->show();
        window->status_var->setText(EARLIER_STATUS);
    }

    // Undoes init in reverse: the window goes while its environment still holds, and the folder
    // goes last because PATH and HOME point into it.
    void cleanup() {
        window.reset();
        config_home.reset();
        home.reset();
        path.reset();
        dir.reset();
    }

    void a_game_that_cannot_start_shows_a_box_and_keeps_the_status_data() {
        QTest::addColumn<Game>("game");
        QTest::addColumn<bool>("blank_field");
        QTest::addColumn<QString>("expected"); // the whole text, or its start when it ends in "\n"
        // A runnable game is present, so the blank field is the only possible reason for the
        // refusal.
        QTest::newRow("blank field") << Game::runnable << true << "Zadej prosím složku s QeL klientem.";
        QTest::newRow("missing folder")
            << Game::missing_folder << false << "Nepodařilo se spustit hru:\n" + NOT_FOUND;
        QTest::newRow("no executable") << Game::none << false << "Nepodařilo se spustit hru:\n" + NOT_FOUND;
        QTest::newRow("no execute right") << Game::not_executable << false << "Nepodařilo se spustit hru:\n";
        QTest::newRow("a format the system cannot run")
            << Game::unrunnable << false << "Nepodařilo se spustit hru:\n";
    }

    void a_game_that_cannot_start_shows_a_box_and_keeps_the_status() {
        QFETCH(Game, game);
        QFETCH(bool, blank_field);
        QFETCH(QString, expected);
        const fs::path folder = make_game(dir->path(), game);
        window->path_var->setText(blank_field ? " \t " : QString::fromStdString(folder.string()));

        std::vector<SeenBox> boxes;
        // The watcher must exist before the action, since a modal box blocks the call until
        // something closes it.
        ModalWatcher watcher(close_boxes_into(boxes));
        window->on_run_game();

        verify_one_box(boxes, "Chyba", QMessageBox::Critical, expected, window.get());
        if (expected.endsWith('\n')) // the system's own text follows, naming the program it could not run
            QVERIFY2(boxes[0].text.contains("qel"), qPrintable(boxes[0].text));
        QCOMPARE(window->status_var->text(), EARLIER_STATUS);
        // Nothing may have been started. The existence check comes first because fs::is_empty
        // throws for a path that does not exist.
        QVERIFY(!fs::exists(dir->path() / "records") || fs::is_empty(dir->path() / "records"));
    }

    void the_game_starts_from_the_trimmed_folder() {
        const fs::path folder = make_game(dir->path(), Game::runnable);
        window->path_var->setText("  " + QString::fromStdString(folder.string()) + " \n");
        std::vector<SeenBox> boxes;
        ModalWatcher watcher(close_boxes_into(boxes));

        window->on_run_game();

        QVERIFY(boxes.empty());
        QCOMPARE(window->status_var->text(), QString("Spouštím hru..."));
        // The game is a separate process and may write its record after on_run_game has returned,
        // so the test waits for it.
        const std::vector<Record> records = wait_for_records(dir->path() / "records");
        QCOMPARE(records.size(), 1u);
        // Canonical form on the expected side, so that a symbolic link in the temporary path does
        // not make one folder look like two.
        QCOMPARE(records[0].working_folder, fs::canonical(folder).string());
        QVERIFY(records[0].arguments.empty());
        QVERIFY(window->path_var->text().startsWith("  ")); // the field keeps what the user typed
    }

    void with_wine_on_the_search_path_only_a_windows_program_goes_through_it_data() {
        QTest::addColumn<Game>("game");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("through_wine");
        QTest::newRow("Qel.exe") << Game::windows_program << "Qel.exe" << true;
        QTest::newRow("a native qel") << Game::runnable << "qel" << false;
    }

    void with_wine_on_the_search_path_only_a_windows_program_goes_through_it() {
        QFETCH(Game, game);
        QFETCH(QString, name);
        QFETCH(bool, through_wine);
        const fs::path folder = make_game(dir->path(), game);
        // PATH already names this bin folder, so writing the script is enough to make wine
        // available for this test.
        write_recording_script(dir->path() / "bin" / "wine", dir->path() / "records");
        window->path_var->setText(QString::fromStdString(folder.string()));

        window->on_run_game();

        QCOMPARE(window->status_var->text(), QString("Spouštím hru..."));
        const std::vector<Record> records = wait_for_records(dir->path() / "records");
        QCOMPARE(records.size(), 1u);
        const std::string exe_path = (folder / name.toStdString()).string();
        if (through_wine) {
            QCOMPARE(records[0].program, (dir->path() / "bin" / "wine").string());
            // Exactly one argument, although the path contains spaces.
            QCOMPARE(records[0].arguments, std::vector<std::string>{exe_path});
        } else {
            QCOMPARE(records[0].program, exe_path);
            QVERIFY(records[0].arguments.empty());
        }
        QCOMPARE(records[0].working_folder, fs::canonical(folder).string());
    }

    void a_shortcut_that_cannot_be_written_shows_a_box_data() {
        QTest::addColumn<Game>("game");
        QTest::addColumn<bool>("blank_field");
        QTest::addColumn<Desktop>("desktop");
        QTest::addColumn<QString>("expected"); // the whole text, or its start when it ends in "\n"
        QTest::newRow("blank field") << Game::runnable << true << Desktop::absent
                                     << "Zadej prosím složku s QeL klientem.";
        QTest::newRow("no executable")
            << Game::none << false << Desktop::absent << "Nepodařilo se vytvořit zástupce:\n" + NOT_FOUND;
        QTest::newRow("missing folder") << Game::missing_folder << false << Desktop::absent
                                        << "Nepodařilo se vytvořit zástupce:\n" + NOT_FOUND;
        // The game itself is fine here; a plain file sits where the desktop folder is needed, so
        // only the writing fails.
        QTest::newRow("a file named Desktop")
            << Game::runnable << false << Desktop::a_file << "Nepodařilo se vytvořit zástupce:\n";
    }

    void a_shortcut_that_cannot_be_written_shows_a_box() {
        QFETCH(Game, game);
        QFETCH(bool, blank_field);
        QFETCH(Desktop, desktop);
        QFETCH(QString, expected);
        const fs::path folder = make_game(dir->path(), game);
        const fs::path desktop_path = dir->path() / "home" / "Desktop";
        // The home directory is made here so that a missing home cannot be the cause of the
        // failure in the rows that expect another one.
        fs::create_directories(dir->path() / "home");
        if (desktop == Desktop::a_file)
            write_file(desktop_path, "not a folder");
        window->path_var->setText(blank_field ? "   " : QString::fromStdString(folder.string()));

        std::vector<SeenBox> boxes;
        ModalWatcher watcher(close_boxes_into(boxes));
        window->on_create_shortcut();

        verify_one_box(boxes, "Chyba", QMessageBox::Critical, expected, window.get());
        QCOMPARE(window->status_var->text(), EARLIER_STATUS);
        if (desktop == Desktop::absent)
            QVERIFY(!fs::exists(desktop_path)); // nothing is created, not even the desktop folder
        else
            QCOMPARE(QString::fromStdString(read_file(desktop_path)), QString("not a folder"));
    }

    void the_shortcut_is_written_and_shown_with_its_path() {
        const fs::path folder = make_game(dir->path(), Game::runnable);
        window->path_var->setText(" " + QString::fromStdString(folder.string()) + " ");
        const fs::path shortcut = dir->path() / "home" / "Desktop" / "Quellmoor 2.4.1c.desktop";
        std::vector<SeenBox> boxes;
        QString status_while_box_open;
        // The callback reads the status while the box is still open, which proves that the status
        // is set before the box and not after it closes.
        ModalWatcher watcher(close_boxes_into(
            boxes, [&](const SeenBox&) { status_while_box_open = window->status_var->text(); }));

        window->on_create_shortcut();

        verify_one_box(boxes, "Zástupce vytvořen", QMessageBox::Information,
                       "Vytvořen zástupce:\n" + QString::fromStdString(shortcut.string()), window.get());
        QCOMPARE(status_while_box_open, QString("Zástupce vytvořen."));
        // Exec needs the quotes because the folder name has spaces and the value is split into
        // arguments. Path is taken whole, so it stands without them.
        QCOMPARE(QString::fromStdString(read_file(shortcut)),
                 QString::fromStdString("[Desktop Entry]\nType=Application\nName=Quellmoor 2.4.1c\nExec=\"" +
                                        (folder / "qel").string() + "\"\nPath=" + folder.string() +
                                        "\nTerminal=false\n"));
    }

    void the_shortcut_goes_to_the_desktop_that_user_dirs_names() {
        const fs::path folder = make_game(dir->path(), Game::runnable);
        // The download entry comes first to show that the right key is picked. $HOME is written
        // literally and has to be expanded by the launcher: here to the temporary home, giving
        // home/Plocha.
        write_file(dir->path() / "home" / ".config" / "user-dirs.dirs",
                   "XDG_DOWNLOAD_DIR=\"$HOME/Stažené\"\nXDG_DESKTOP_DIR=\"$HOME/Plocha\"\n");
        window->path_var->setText(QString::fromStdString(folder.string()));
        const fs::path shortcut = dir->path() / "home" / "Plocha" / "Quellmoor 2.4.1c.desktop";
        std::vector<SeenBox> boxes;
        ModalWatcher watcher(close_boxes_into(boxes));

        window->on_create_shortcut();

        verify_one_box(boxes, "Zástupce vytvořen", QMessageBox::Information,
                       "Vytvořen zástupce:\n" + QString::fromStdString(shortcut.string()), window.get());
        QVERIFY(fs::is_regular_file(shortcut));
        QVERIFY(!fs::exists(dir->path() / "home" / "Desktop")); // no folder that nobody sees
    }

private:
    // Declared in the order init fills them, so that destruction in reverse order would also take
    // the window first and the folder last.
    std::unique_ptr<TempDir> dir;
    std::unique_ptr<ScopedEnvironment> path;
    std::unique_ptr<ScopedEnvironment> home;
    std::unique_ptr<ScopedEnvironment> config_home;
    std::unique_ptr<LauncherApp> window;
};

} // namespace

// The test object can be made first because it holds no window until init runs; a widget needs a
// running QApplication.
int main(int argc, char** argv) {
    GameActionsTest tests;
    return run_window_tests(tests, argc, argv);
}

#include "game_actions_test.moc"
