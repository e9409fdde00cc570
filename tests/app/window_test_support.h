#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

#include "app/launcher_app.h"
#include "support/published_game.h"
#include "support/sync_runs.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "sync/settings.h"

// Runs one Qt Test object the way the launcher runs: libcurl set up before any thread, no proxies, and the
// process ended with _Exit, since a detached sync worker of the last test may still be winding down.
int run_window_tests(QObject& tests, int argc, char** argv);

// Hands every newly shown modal widget (a message box, the folder chooser) to `handle`, which must close
// it. It polls, because a modal exec() leaves the test no other turn until the widget closes.
class ModalWatcher : public QObject {
public:
    explicit ModalWatcher(std::function<void(QWidget*)> handle);

private:
    void look();

    std::function<void(QWidget*)> handler;
    QTimer timer;
    QPointer<QWidget> handled;
};

// A message box as the user saw it.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    bool has_ok = false;
    bool modal = false;
    QWidget* parent = nullptr;
};

// Checks that exactly one box was seen and that it is a modal box over `window` with one OK button, the
// `title`, the `icon` and the `text`: the whole text, or its start when `text` ends in "\n" (the failure's
// own text follows, and must not be empty).
void verify_one_box(const std::vector<SeenBox>& boxes, const QString& title, QMessageBox::Icon icon,
                    const QString& text, const QWidget* window);

// A handler for ModalWatcher that records each message box into `boxes`, runs `on_box` while the box is
// still open, and presses its OK button.
std::function<void(QWidget*)> close_boxes_into(std::vector<SeenBox>& boxes,
                                               std::function<void(const SeenBox&)> on_box = {});

// True when each of the four action buttons (not "Procházet...") is enabled, or each disabled, as `enabled`
// says.
bool action_buttons_enabled(const LauncherApp& window, bool enabled);

// A time-out longer than any test, for workers that are to wait until their server stops.
inline constexpr double LONG_WAIT = 3600;

// A manifest answer that keeps the worker waiting until the server stops.
Reply never_answered();

// A shown window held busy by a worker that waits for a manifest that never comes, so that a test alone
// feeds its queue. Ready once the worker's first status has been shown; the worker sends nothing more
// until the server stops, after the window is gone.
struct BusyWindow {
    BusyWindow();

    TestServer server;
    TempDir folder;
    LauncherApp window;
};
