#pragma once

#include <QMainWindow>
#include <QMessageBox>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/progress_display.h"
#include "app/screen_reader_pace.h"
#include "sync/download_thread.h"
#include "sync/progress_queue.h"
#include "sync/settings.h"

class FractionalProgressBar;
class QLabel;
class QLineEdit;
class QPushButton;

// The launcher's only window: the game folder, the progress of a sync and the four actions. Everything
// here runs on the GUI thread; the sync worker reaches the window only through `progress_queue`, which
// the pump drains every 100 ms.
class LauncherApp : public QMainWindow {
    Q_OBJECT

public:
    // `settings`: what every sync of this window runs with; the launcher itself passes nothing.
    explicit LauncherApp(SyncSettings settings = SyncSettings{});

    // "Procházet...": lets the user choose the game folder.
    void browse_folder();
    // "Stáhnout / aktualizovat": checks and creates the folder, turns busy and starts a sync worker.
    void start_download();
    // "Spustit hru!": starts the game.
    void on_run_game();
    // "Vytvořit zástupce na ploše": writes a desktop shortcut that starts the game.
    void on_create_shortcut();
    // "Vytvořit účet": opens the account registration page in the default web browser.
    void on_open_account();
    // F1: the "O programu" box with the launcher's version and those of the libraries it runs on.
    void show_about();
    // The pump: applies every queued message in order, shows what they leave on the status line, the bar and
    // its label once, then schedules its next run 100 ms later.
    void process_queue();

    // The window's state and the controls that the actions share.
    std::shared_ptr<ProgressQueue> progress_queue; // co-owned by every worker, so it outlives the window
    std::optional<DownloadThread> download_thread; // the last worker started; never waited for or stopped
    bool is_downloading = false;                   // busy: from start_download to the run's last message
    QLineEdit* path_var = nullptr;                 // the folder field; its text is the game folder, untrimmed
    FractionalProgressBar* progress = nullptr;
    QLabel* progress_label = nullptr;
    QLabel* status_var = nullptr; // the status line
    QPushButton* btn_start = nullptr;
    QPushButton* btn_run = nullptr;
    QPushButton* btn_shortcut = nullptr;
    QPushButton* btn_account = nullptr;

private:
    void create_widgets();
    // The game folder that the folder field names: its text without surrounding blanks, "~" standing for
    // the home folder. When there is none (nothing typed: `blank_text`; a relative path), says why in a box
    // and gives no value.
    std::optional<std::string> game_folder(const QString& blank_text);
    // Applies one message to `status` and `shown_progress`; a message that opens a box first shows them.
    void apply_message(const ProgressMessage& message, QString& status, bool& tell_at_once);
    void show_on_window(const QString& status);
    // Hands the status line, the label and the bar's description to assistive technology at the pace's
    // pace.
    void tell_assistive_technology(bool at_once);
    void set_status(const QString& status);
    void end_run(bool success);
    void set_action_buttons_enabled(bool enabled);
    void show_box(QMessageBox::Icon icon, const QString& title, const QString& text);

    SyncSettings sync_settings;
    ProgressShown shown_progress; // what the bar and the label show, for the next message to build on
    ScreenReaderPace pace;
};
