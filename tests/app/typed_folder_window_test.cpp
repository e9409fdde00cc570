// The folder field as the three actions that read it take it: "~" is the home folder, and a relative path
// is refused in the "Chyba" box before anything is created or started.

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/launcher_app.h"
#include "support/game_fixtures.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "window_test_support.h"

namespace {

namespace fs = std::filesystem;

// init() puts this in the status line. A refused folder must leave it there, so a comparison with
// it shows that the action wrote no status at all.
const QString EARLIER_STATUS = "Stav z dřívějška.";

enum class Action { start_download, run_game, create_shortcut };

} // namespace

// QTest::addColumn and QFETCH carry the value through QVariant, which has to know the type. The
// macro specializes a Qt template, so it stands outside the unnamed namespace.
Q_DECLARE_METATYPE(Action)

class TypedFolderWindowTest : public QObject {
    Q_OBJECT

private slots:
    // The order matters: both folders exist before HOME and the working folder point at them, the
    // environment is set before the window is built, and the server runs before settings_for()
    // asks for its address.
    void init() {
        dir = std::make_unique<TempDir>();
        fs::create_directories(home_path());
        fs::create_directories(dir->path() / "launched here");
        home = std::make_unique<ScopedEnvironment>("HOME", home_path().string());
        config_home = std::make_unique<ScopedEnvironment>("XDG_CONFIG_HOME", std::nullopt);
        path = std::make_unique<ScopedEnvironment>("PATH", (dir->path() / "bin").string()); // no wine
        // A relative path such as "hra" resolves against this folder. If one were accepted by
        // mistake, it would find the second game script here and leave a trace.
        working_folder = std::make_unique<ScopedWorkingFolder>(dir->path() / "launched here");
        server = std::make_unique<TestServer>();
        // The worker stays waiting for its manifest, so is_downloading is still true when the test
        // looks at it.
        server->script(MANIFEST_PATH, {never_answered()});
        window = std::make_unique<LauncherApp>(settings_for(*server, LONG_WAIT));
        window->show();
        window->status_var->setText(EARLIER_STATUS);
        // The game in the home folder and, under the same name, where the launcher was started.
        write_recording_script(home_path() / "hra" / "qel", dir->path() / "records");
        // Both scripts record into one folder. A start of this copy shows as a wrong working
        // folder in the tilde test and as a folder that is not empty in the refusal test.
        write_recording_script(dir->path() / "launched here" / "hra" / "qel", dir->path() / "records");
    }

    // Takes things down in the reverse order of init(): the window goes before the server its
    // worker waits for, and the working folder and environment are restored before the temporary
    // folder is deleted.
    void cleanup() {
        window.reset();
        server.reset();
        working_folder.reset();
        path.reset();
        config_home.reset();
        home.reset();
        dir.reset();
    }

    // The typed forms cover a folder that does not exist yet, the bare tilde with blanks around
    // it, and a path with a closing slash.
    void tilde_is_the_home_folder_data() {
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("typed");
        QTest::newRow("download into ~/Hry/QeL") << Action::start_download << "~/Hry/QeL";
        QTest::newRow("download into ~ itself, blanks around") << Action::start_download << "  ~ ";
        QTest::newRow("run the game of ~/hra") << Action::run_game << "~/hra";
        QTest::newRow("a shortcut to the game of ~/hra/") << Action::create_shortcut << "~/hra/";
    }

    void tilde_is_the_home_folder() {
        QFETCH(Action, action);
        QFETCH(QString, typed);
        window->path_var->setText(typed);
        std::vector<SeenBox> boxes;
        ModalWatcher watcher(close_boxes_into(boxes));

        act(action);

        QCOMPARE(window->path_var->text(), typed); // the field keeps the text as typed
        // A folder literally named "~" here would mean that the tilde had been taken as a relative
        // name.
        QVERIFY(!fs::exists(dir->path() / "launched here" / "~"));
        switch (action) {
        case Action::start_download: {
            QVERIFY(boxes.empty());
            QVERIFY(window->is_downloading);
            // "  ~ " trims to "~", so the target is the home folder itself. "~/Hry/QeL" gives
            // Hry/QeL below it, which init() did not make, so the action must have created it.
            const fs::path target = typed.trimmed() == "~" ? home_path() : home_path() / "Hry" / "QeL";
            QVERIFY(fs::is_directory(target));
            // The request comes from the worker's thread, so the count is waited for instead of
            // read once.
            QTRY_COMPARE(server->requests(MANIFEST_PATH), 1);
            break;
        }
        case Action::run_game: {
            QVERIFY(boxes.empty());
            QCOMPARE(window->status_var->text(), QString("Spouštím hru..."));
            const std::vector<Record> records = wait_for_records(dir->path() / "records");
            QCOMPARE(records.size(), 1u);
            // The last part is "hra" for both copies, so the whole path is compared. canonical()
            // resolves symbolic links, in case the temporary folder is reached through one.
            QCOMPARE(records[0].working_folder, fs::canonical(home_path() / "hra").string());
            break;
        }
        case Action::create_shortcut: {
            const fs::path shortcut = home_path() / "Desktop" / "Quellmoor 2.4.1c.desktop";
            verify_one_box(boxes, "Zástupce vytvořen", QMessageBox::Information,
                           "Vytvořen zástupce:\n" + QString::fromStdString(shortcut.string()), window.get());
            const std::string text = read_file(shortcut);
            // The line breaks on both sides make this match a whole line: "~/hra/" has to come out
            // as the full home path ending in "hra", without the closing slash.
            QVERIFY2(text.find("\nPath=" + (home_path() / "hra").string() + "\n") != std::string::npos,
                     text.c_str());
            break;
        }
        }
    }

    // Three actions times four spellings make twelve rows. "~hrac/hra" is among them because a
    // tilde stands for the home folder only when it is alone or followed by a slash.
    void a_relative_folder_is_refused_and_nothing_is_made_data() {
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("typed");
        for (const auto& [action, name] :
             {std::pair{Action::start_download, "download"}, std::pair{Action::run_game, "run"},
              std::pair{Action::create_shortcut, "shortcut"}}) {
            QTest::addRow("%s: hra", name) << action << "hra";
            QTest::addRow("%s: ./hra", name) << action << "./hra";
            QTest::addRow("%s: ../hra", name) << action << " ../hra ";
            QTest::addRow("%s: ~hrac/hra", name) << action << "~hrac/hra";
        }
    }

    void a_relative_folder_is_refused_and_nothing_is_made() {
        QFETCH(Action, action);
        QFETCH(QString, typed);
        window->path_var->setText(typed);
        std::vector<SeenBox> boxes;
        ModalWatcher watcher(close_boxes_into(boxes));

        act(action);

        // The message quotes the trimmed text, so " ../hra " appears as "../hra", while the field
        // keeps its blanks.
        verify_one_box(boxes, "Chyba", QMessageBox::Critical,
                       "Složka „" + typed.trimmed() +
                           "“ není zadaná celou cestou. Zadej ji prosím celou, například ~/Hry/QeL.",
                       window.get());
        QCOMPARE(window->path_var->text(), typed);
        QCOMPARE(window->status_var->text(), EARLIER_STATUS);
        QVERIFY(!window->is_downloading);
        QVERIFY(!window->download_thread);
        QVERIFY(action_buttons_enabled(*window, true));
        QVERIFY(!fs::exists(dir->path() / "launched here" / "~hrac"));
        // init() makes no Desktop folder, so its absence shows that the refused shortcut action
        // did not even prepare a place for the file.
        QVERIFY(!fs::exists(home_path() / "Desktop"));
        QVERIFY(fs::is_empty(dir->path() / "records")); // nothing started
        QCOMPARE(server->requests(MANIFEST_PATH), 0);
    }

private:
    // The name has a blank and accented letters, so the tilde rows also take such a path through
    // each action.
    fs::path home_path() const { return dir->path() / "domov hráče"; }

    void act(Action action) {
        switch (action) {
        case Action::start_download:
            window->start_download();
            break;
        case Action::run_game:
            window->on_run_game();
            break;
        case Action::create_shortcut:
            window->on_create_shortcut();
            break;
        }
    }

    // Members are destroyed from last to first, the same order as in cleanup(), so the temporary
    // folder outlives what uses it.
    std::unique_ptr<TempDir> dir;
    std::unique_ptr<ScopedEnvironment> home;
    std::unique_ptr<ScopedEnvironment> config_home;
    std::unique_ptr<ScopedEnvironment> path;
    std::unique_ptr<ScopedWorkingFolder> working_folder;
    std::unique_ptr<TestServer> server;
    std::unique_ptr<LauncherApp> window;
};

int main(int argc, char** argv) {
    TypedFolderWindowTest tests;
    return run_window_tests(tests, argc, argv);
}

#include "typed_folder_window_test.moc"
