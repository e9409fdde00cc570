/*
 * Runs the window tests and deals with the modal boxes that would otherwise block them. A
 * ModalWatcher polls on a timer, which keeps firing inside a box's own event loop, and passes each
 * new modal widget to a handler. The handler from close_boxes_into() notes what the box showed and
 * then closes it, which lets the blocked call in the test return. The test then checks the notes
 * with verify_one_box(). A watcher therefore has to exist before the action that opens the box.
 */
#include "window_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/launcher_app.h"
#include "net/http_client.h"

int run_window_tests(QObject& tests, int argc, char** argv) {
    http_global_init();
    clear_proxy_variables();
    QApplication app(argc, argv);
    const int failures = QTest::qExec(&tests, argc, argv);
    // _Exit runs no exit handlers and may drop buffered output, so the test report is flushed
    // first.
    std::fflush(nullptr);
    std::_Exit(failures);
}

ModalWatcher::ModalWatcher(std::function<void(QWidget*)> handle) : handler(std::move(handle)) {
    connect(&timer, &QTimer::timeout, this, &ModalWatcher::look);
    timer.start(std::chrono::milliseconds(10));
}

void ModalWatcher::look() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || modal == handled)
        return;
    // Marked before the call, because a handler that waits runs the event loop and the timer would
    // enter it again for the same widget. The QPointer turns null when the widget dies, so a later
    // box at the same address still counts as new.
    handled = modal;
    handler(modal);
}

void verify_one_box(const std::vector<SeenBox>& boxes, const QString& title, QMessageBox::Icon icon,
                    const QString& text, const QWidget* window) {
    QCOMPARE(boxes.size(), 1u);
    const SeenBox& box = boxes[0];
    QCOMPARE(box.title, title);
    QCOMPARE(box.icon, icon);
    if (text.endsWith('\n'))
        QVERIFY2(box.text.startsWith(text) && box.text.size() > text.size(), qPrintable(box.text));
    else
        QCOMPARE(box.text, text);
    QCOMPARE(box.buttons, 1);
    QVERIFY(box.has_ok);
    QVERIFY(box.modal);
    QCOMPARE(box.parent, window);
}

bool action_buttons_enabled(const LauncherApp& window, bool enabled) {
    for (const QPushButton* button :
         {window.btn_start, window.btn_run, window.btn_shortcut, window.btn_account})
        if (button->isEnabled() != enabled)
            return false;
    return true;
}

std::function<void(QWidget*)> close_boxes_into(std::vector<SeenBox>& boxes,
                                               std::function<void(const SeenBox&)> on_box) {
    // `boxes` is held by reference and must outlive the watcher that owns this handler.
    return [&boxes, on_box](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (!box) {
            QFAIL("a modal widget that is not a message box");
            return;
        }
        SeenBox seen;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttons = static_cast<int>(box->buttons().size());
        seen.has_ok = box->button(QMessageBox::Ok) != nullptr;
        seen.modal = box->isModal();
        seen.parent = box->parentWidget();
        boxes.push_back(seen);
        if (on_box)
            on_box(seen);
        // A box without an OK button is rejected instead, so that its exec() still returns and the
        // test can report the missing button.
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    };
}

Reply never_answered() {
    Reply reply = Reply::ok("{}");
    reply.delay_headers = std::chrono::hours(1);
    return reply;
}

BusyWindow::BusyWindow() : window(settings_for(server, LONG_WAIT)) {
    server.script(MANIFEST_PATH, {never_answered()});
    window.show();
    window.path_var->setText(QString::fromStdString((folder / "game").string()));
    window.start_download();
    QTRY_COMPARE(window.status_var->text(), QString("Stahuji manifest..."));
    QTRY_COMPARE(server.requests(MANIFEST_PATH), 1);
}
