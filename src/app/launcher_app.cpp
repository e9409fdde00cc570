#include "app/launcher_app.h"

#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include <QBoxLayout>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QUrl>

#include "app/account_url.h"
#include "app/default_dir.h"
#include "app/fractional_progress_bar.h"
#include "app/progress_display.h"
#include "game/desktop_shortcut.h"
#include "game/launch.h"
#include "platform/file.h"
#include "platform/home_folder.h"
#include "sync/library_versions.h"

namespace {

constexpr int WINDOW_WIDTH = 750;
constexpr int WINDOW_HEIGHT = 290;
constexpr std::chrono::milliseconds PUMP_INTERVAL{100};

constexpr char ERROR_TITLE[] = "Chyba";

Environment process_environment() {
    Environment environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& name : system.keys())
        environment[name.toStdString()] = system.value(name).toStdString();
    return environment;
}

// Puts `widget` into `layout` with outer margins of its own (left, top, right, bottom in pixels), which
// add up with those of its neighbours.
void add_with_margins(QBoxLayout* layout, QWidget* widget, QMargins margins, Qt::Alignment alignment = {}) {
    auto* box = new QVBoxLayout;
    box->setContentsMargins(margins);
    box->setSpacing(0);
    box->addWidget(widget, 0, alignment);
    layout->addLayout(box);
}

template <typename Layout> Layout* bare_layout(QWidget* owner) {
    auto* layout = new Layout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

QPushButton* add_button(QBoxLayout* row, QWidget* owner, const QString& name, const QString& text,
                        QMargins margins) {
    auto* button = new QPushButton(text, owner);
    button->setObjectName(name);
    add_with_margins(row, button, margins);
    return button;
}

// The launcher's icon in every size the resource holds (the PNGs of packaging/icons), so that the window
// system picks the one it draws, on Windows too, where Qt reads no icon theme.
QIcon launcher_icon() {
    QIcon icon;
    QDirIterator files(":/icons", {"*.png"}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        icon.addFile(files.next());
    return icon;
}

} // namespace

LauncherApp::LauncherApp(SyncSettings settings)
    : progress_queue(std::make_shared<ProgressQueue>()), sync_settings(std::move(settings)) {
    setWindowTitle("QeL Orvandel CZ/SK 2.4.1c Launcher / Updater");
    setWindowIcon(launcher_icon());
    resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    setMinimumSize(WINDOW_WIDTH, WINDOW_HEIGHT);
    create_widgets();
    QTimer::singleShot(PUMP_INTERVAL, this, &LauncherApp::process_queue);
}

void LauncherApp::create_widgets() {
    auto* central = new QWidget(this);
    auto* window_layout = bare_layout<QVBoxLayout>(central);

    auto* frame_path = new QGroupBox("Umístění hry", central);
    frame_path->setObjectName("frame_path");
    auto* frame_path_layout = bare_layout<QVBoxLayout>(frame_path);
    auto* caption = new QLabel("Složka s QeL klientem:", frame_path);
    caption->setObjectName("caption");
    add_with_margins(frame_path_layout, caption, {8, 5, 8, 0}, Qt::AlignLeft);
    // The folder row is a layout rather than a widget, so that the caption and the entry are siblings:
    // Qt's accessibility looks for a label's buddy among the label's siblings only.
    auto* path_frame = new QHBoxLayout;
    path_frame->setObjectName("path_frame");
    path_frame->setContentsMargins(8, 5, 8, 5);
    path_frame->setSpacing(0);
    frame_path_layout->addLayout(path_frame);
    path_var = new QLineEdit(
        QString::fromStdString(default_dir(HOST_BRANCH, process_environment(), home_folder())), frame_path);
    path_var->setObjectName("entry_path");
    path_frame->addWidget(path_var, 1);
    // The caption names the entry for assistive technology.
    caption->setBuddy(path_var);
    QPushButton* btn_browse = add_button(path_frame, frame_path, "btn_browse", "Procházet...", {5, 0, 0, 0});
    add_with_margins(window_layout, frame_path, {10, 10, 10, 10});

    auto* frame_progress = new QWidget(central);
    frame_progress->setObjectName("frame_progress");
    auto* frame_progress_layout = bare_layout<QVBoxLayout>(frame_progress);
    progress = new FractionalProgressBar(frame_progress);
    progress->setObjectName("progress");
    progress->bar()->setAccessibleName("Průběh stahování");
    add_with_margins(frame_progress_layout, progress, {2, 5, 2, 5});
    progress_label = new QLabel("0 / 0 MB", frame_progress);
    progress_label->setObjectName("progress_label");
    progress_label->setTextFormat(Qt::PlainText);
    add_with_margins(frame_progress_layout, progress_label, {2, 0, 2, 0}, Qt::AlignRight);
    add_with_margins(window_layout, frame_progress, {10, 0, 10, 5});

    status_var = new QLabel("Připraveno.", central);
    status_var->setObjectName("lbl_status");
    // Status texts carry paths from the manifest: shown as written, never as markup, and cut at the window's
    // edge rather than widening the window.
    status_var->setTextFormat(Qt::PlainText);
    status_var->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status_var->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    add_with_margins(window_layout, status_var, {10, 0, 10, 5});

    auto* buttons_frame = new QWidget(central);
    buttons_frame->setObjectName("buttons_frame");
    auto* buttons_row = bare_layout<QHBoxLayout>(buttons_frame);
    btn_start = add_button(buttons_row, buttons_frame, "btn_start", "Stáhnout / aktualizovat", {5, 0, 5, 0});
    btn_run = add_button(buttons_row, buttons_frame, "btn_run", "Spustit hru!", {5, 0, 5, 0});
    btn_shortcut =
        add_button(buttons_row, buttons_frame, "btn_shortcut", "Vytvořit zástupce na ploše", {5, 0, 5, 0});
    btn_account = add_button(buttons_row, buttons_frame, "btn_account", "Vytvořit účet", {5, 0, 5, 0});
    add_with_margins(window_layout, buttons_frame, {0, 0, 0, 10}, Qt::AlignHCenter);

    // Extra height stays empty below the buttons.
    window_layout->addStretch(1);
    setCentralWidget(central);

    connect(btn_browse, &QPushButton::clicked, this, &LauncherApp::browse_folder);
    connect(btn_start, &QPushButton::clicked, this, &LauncherApp::start_download);
    connect(btn_run, &QPushButton::clicked, this, &LauncherApp::on_run_game);
    connect(btn_shortcut, &QPushButton::clicked, this, &LauncherApp::on_create_shortcut);
    connect(btn_account, &QPushButton::clicked, this, &LauncherApp::on_open_account);
    connect(new QShortcut(Qt::Key_F1, this), &QShortcut::activated, this, &LauncherApp::show_about);
}

void LauncherApp::browse_folder() {
    const QString current = path_var->text();
    const QString initial = current.isEmpty() ? QDir::homePath() : current;
    const QString folder = QFileDialog::getExistingDirectory(
        this, "Vyber složku s QeL (nebo cílovou složku instalace)", initial);
    if (!folder.isEmpty())
        path_var->setText(folder);
}

void LauncherApp::start_download() {
    if (is_downloading)
        return;
    const std::string target_dir = path_var->text().trimmed().toStdString();
    if (target_dir.empty()) {
        show_box(QMessageBox::Critical, ERROR_TITLE, "Zadej prosím cílovou složku s hrou.");
        return;
    }
    try {
        create_folder(path_from_utf8(target_dir));
    } catch (const std::exception& error) {
        show_box(QMessageBox::Critical, ERROR_TITLE,
                 "Nelze vytvořit složku:\n" + QString::fromStdString(error.what()));
        return;
    }
    progress->set_value(0);
    progress_label->setText("0 / 0 MB");
    status_var->setText("Připravuji stahování...");
    is_downloading = true;
    set_action_buttons_enabled(false);
    download_thread.emplace(target_dir, progress_queue, sync_settings);
    try {
        download_thread->start();
    } catch (const std::exception& error) {
        // A worker that cannot even start ends the run as a failed run does, so the pump shows why and
        // hands the buttons back.
        progress_queue->put(ProgressMessage::error(error.what()));
        progress_queue->put(ProgressMessage::done(false));
    }
}

void LauncherApp::on_run_game() {
    const std::optional<std::string> game_dir = game_folder();
    if (!game_dir)
        return;
    try {
        launch_game(*game_dir);
    } catch (const std::exception& error) {
        show_box(QMessageBox::Critical, ERROR_TITLE,
                 "Nepodařilo se spustit hru:\n" + QString::fromStdString(error.what()));
        return;
    }
    status_var->setText("Spouštím hru...");
}

void LauncherApp::on_create_shortcut() {
    const std::optional<std::string> game_dir = game_folder();
    if (!game_dir)
        return;
    std::string shortcut;
    try {
        shortcut = create_desktop_shortcut(*game_dir);
    } catch (const std::exception& error) {
        show_box(QMessageBox::Critical, ERROR_TITLE,
                 "Nepodařilo se vytvořit zástupce:\n" + QString::fromStdString(error.what()));
        return;
    }
    status_var->setText("Zástupce vytvořen.");
    show_box(QMessageBox::Information, "Zástupce vytvořen",
             "Vytvořen zástupce:\n" + QString::fromStdString(shortcut));
}

std::optional<std::string> LauncherApp::game_folder() {
    const std::string game_dir = path_var->text().trimmed().toStdString();
    if (game_dir.empty()) {
        show_box(QMessageBox::Critical, ERROR_TITLE, "Zadej prosím složku s QeL klientem.");
        return std::nullopt;
    }
    return game_dir;
}

void LauncherApp::on_open_account() {
    // Qt reports a failure only as false: nothing could take the address (no browser, no opener). Saying
    // "Otevírám stránku..." then would tell the player that something is opening when nothing is.
    if (!QDesktopServices::openUrl(QUrl(ACCOUNT_URL))) {
        show_box(
            QMessageBox::Critical, ERROR_TITLE,
            QString("Nepodařilo se otevřít prohlížeč:\nAdresu %1 nepřevzal žádný program.").arg(ACCOUNT_URL));
        return;
    }
    status_var->setText("Otevírám stránku pro vytvoření účtu...");
}

void LauncherApp::show_about() {
    QString text = QString("QeL Orvandel Launcher %1\n"
                           "Spouštěč a aktualizátor hry Quellmoor 2.4.1c služby Orvandel.\n\n"
                           "%2\n\n"
                           "Knihovny:\nQt %3")
                       .arg(LAUNCHER_VERSION, QString::fromStdString(public_keys_text(pinned_public_keys())),
                            qVersion());
    for (const std::string& library : library_versions())
        text += "\n" + QString::fromStdString(library);
    show_box(QMessageBox::Information, "O programu", text);
}

void LauncherApp::process_queue() {
    // Boxes opened while applying a message are modal and wait for the user; the next tick is scheduled
    // only after the drain, so ticks never overlap.
    while (std::optional<ProgressMessage> message = progress_queue->take())
        apply_message(*message);
    QTimer::singleShot(PUMP_INTERVAL, this, &LauncherApp::process_queue);
}

void LauncherApp::apply_message(const ProgressMessage& message) {
    switch (message.kind) {
    case MessageKind::status:
        status_var->setText(QString::fromStdString(message.text));
        break;
    case MessageKind::progress:
        show_progress(message, *progress, *progress_label);
        break;
    case MessageKind::error: {
        const QString err_text = QString::fromStdString(message.text);
        status_var->setText("Chyba: " + err_text);
        show_box(QMessageBox::Critical, ERROR_TITLE, err_text);
        end_run();
        break;
    }
    case MessageKind::done:
        if (message.success) {
            status_var->setText("Hotovo. Hra je stažená/aktualizovaná.");
            show_box(QMessageBox::Information, "Hotovo", "Stahování/aktualizace dokončena.");
        }
        end_run();
        break;
    }
}

void LauncherApp::end_run() {
    is_downloading = false;
    set_action_buttons_enabled(true);
}

void LauncherApp::set_action_buttons_enabled(bool enabled) {
    for (QPushButton* button : {btn_start, btn_run, btn_shortcut, btn_account})
        button->setEnabled(enabled);
}

void LauncherApp::show_box(QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, this);
    // Failure texts carry paths and server answers: shown as written, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
