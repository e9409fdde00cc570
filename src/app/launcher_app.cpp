#include "app/launcher_app.h"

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
#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "app/account_url.h"
#include "app/default_dir.h"
#include "app/fractional_progress_bar.h"
#include "app/progress_display.h"
#include "game/desktop_shortcut.h"
#include "game/launch.h"
#include "game/typed_folder.h"
#include "platform/file.h"
#include "platform/home_folder.h"
#include "self_update/launcher_update.h"
#include "sync/library_versions.h"

namespace {

constexpr int WINDOW_WIDTH = 750;
constexpr int WINDOW_HEIGHT = 290;
constexpr std::chrono::milliseconds PUMP_INTERVAL{100};
// What assistive technology is told of the run changes at most this often.
constexpr std::chrono::milliseconds TELL_INTERVAL{500};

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
    // Enter presses the focused button, as Space does; the window binds no keys of its own.
    button->setAutoDefault(true);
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
    : progress_queue(std::make_shared<ProgressQueue>()), sync_settings(std::move(settings)),
      pace(TELL_INTERVAL) {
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
    progress->bar()->setAccessibleDescription(shown_progress.description);
    add_with_margins(frame_progress_layout, progress, {2, 5, 2, 5});
    progress_label = new QLabel("0 / 0 MB", frame_progress);
    progress_label->setObjectName("progress_label");
    progress_label->setTextFormat(Qt::PlainText);
    // An accessible name of its own, which tell_assistive_technology keeps up with the text: QLabel tells
    // assistive technology of every new text otherwise.
    progress_label->setAccessibleName(progress_label->text());
    add_with_margins(frame_progress_layout, progress_label, {2, 0, 2, 0}, Qt::AlignRight);
    add_with_margins(window_layout, frame_progress, {10, 0, 10, 5});

    status_var = new QLabel("Připraveno.", central);
    status_var->setObjectName("lbl_status");
    // Status texts carry paths from the manifest: shown as written, never as markup, and wrapped at the
    // window's edge rather than widening the window or being cut off there (the retry's "– zkusím znovu
    // za 5s (2/70)" comes last).
    status_var->setTextFormat(Qt::PlainText);
    status_var->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status_var->setWordWrap(true);
    status_var->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_var->setAccessibleName(status_var->text()); // kept up by tell_assistive_technology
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
    const std::optional<std::string> target_dir = game_folder("Zadej prosím cílovou složku s hrou.");
    if (!target_dir)
        return;
    try {
        create_folder(path_from_utf8(*target_dir));
    } catch (const std::exception& error) {
        show_box(QMessageBox::Critical, ERROR_TITLE,
                 "Nelze vytvořit složku:\n" + QString::fromStdString(error.what()));
        return;
    }
    shown_progress = ProgressShown{};
    show_on_window("Připravuji stahování...");
    tell_assistive_technology(true);
    is_downloading = true;
    // Disabling the focused button would hand the focus on along the chain, round into the folder field
    // with its text selected, where the next key typed would replace the folder. The bar takes it instead,
    // for the run: a screen reader says what it shows, and Tab goes on from there.
    progress->bar()->setFocusPolicy(Qt::TabFocus);
    for (QPushButton* button : {btn_start, btn_run, btn_shortcut, btn_account})
        if (focusWidget() == button)
            progress->bar()->setFocus(Qt::OtherFocusReason);
    set_action_buttons_enabled(false);
    download_thread.emplace(*target_dir, progress_queue, sync_settings);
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
    const std::optional<std::string> game_dir = game_folder("Zadej prosím složku s QeL klientem.");
    if (!game_dir)
        return;
    try {
        launch_game(*game_dir);
    } catch (const std::exception& error) {
        show_box(QMessageBox::Critical, ERROR_TITLE,
                 "Nepodařilo se spustit hru:\n" + QString::fromStdString(error.what()));
        return;
    }
    set_status("Spouštím hru...");
}

void LauncherApp::on_create_shortcut() {
    const std::optional<std::string> game_dir = game_folder("Zadej prosím složku s QeL klientem.");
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
    set_status("Zástupce vytvořen.");
    show_box(QMessageBox::Information, "Zástupce vytvořen",
             "Vytvořen zástupce:\n" + QString::fromStdString(shortcut));
}

std::optional<std::string> LauncherApp::game_folder(const QString& blank_text) {
    const std::string typed = path_var->text().trimmed().toStdString();
    if (typed.empty()) {
        show_box(QMessageBox::Critical, ERROR_TITLE, blank_text);
        return std::nullopt;
    }
    try {
        return typed_folder(HOST_BRANCH, typed, home_folder());
    } catch (const std::exception& error) {
        show_box(QMessageBox::Critical, ERROR_TITLE, QString::fromStdString(error.what()));
        return std::nullopt;
    }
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
    set_status("Otevírám stránku pro vytvoření účtu...");
}

namespace {

// The version that runs, as the "O programu" box names it: the release the launcher's own update brought or
// installed, or the build's version when it runs from no release.
QString running_version_text() {
    try {
        if (const std::optional<LauncherUpdate> update = this_launchers_update())
            if (const std::optional<LauncherRelease> running = running_release(update->running))
                return QString("%1 (vydání %2)")
                    .arg(QString::fromStdString(running->version))
                    .arg(running->sequence);
    } catch (const std::exception&) {
    }
    return LAUNCHER_VERSION;
}

// What the launcher's own update has ready for the next start, for the "O programu" box; nothing in a build
// that does not update itself, or when nothing newer is ready.
QString next_version_text() {
    try {
        const std::optional<LauncherUpdate> update = this_launchers_update();
        if (!update)
            return {};
        const std::uint64_t running = running_release(update->running).value_or(LauncherRelease{}).sequence;
        const std::optional<LauncherRelease> ready = release_ready(update->versions, running);
        if (!ready)
            return {};
        return QString("\n\nPři příštím spuštění se spustí nová verze %1 (vydání %2, už je stažená).")
            .arg(QString::fromStdString(ready->version))
            .arg(ready->sequence);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

void LauncherApp::show_about() {
    QString text = QString("QeL Orvandel Launcher %1\n"
                           "Spouštěč a aktualizátor hry Quellmoor 2.4.1c služby Orvandel.\n\n"
                           "%2\n\n"
                           "Knihovny:\nQt %3")
                       .arg(running_version_text(),
                            QString::fromStdString(public_keys_text(pinned_public_keys())), qVersion());
    for (const std::string& library : library_versions())
        text += "\n" + QString::fromStdString(library);
    text += next_version_text();
    show_box(QMessageBox::Information, "O programu", text);
}

void LauncherApp::process_queue() {
    // Every message is applied in order, but what they leave is shown once per drain: the window has no
    // use for a hundred texts a second, and a screen reader none at all. Boxes opened while applying a
    // message are modal and wait for the user; the next tick is scheduled only after the drain, so ticks
    // never overlap.
    QString status = status_var->text();
    bool tell_at_once = false;
    while (std::optional<ProgressMessage> message = progress_queue->take())
        apply_message(*message, status, tell_at_once);
    show_on_window(status);
    tell_assistive_technology(tell_at_once);
    QTimer::singleShot(PUMP_INTERVAL, this, &LauncherApp::process_queue);
}

void LauncherApp::apply_message(const ProgressMessage& message, QString& status, bool& tell_at_once) {
    switch (message.kind) {
    case MessageKind::status:
        status = QString::fromStdString(message.text);
        // A player needs to hear a retry to tell retrying from stuck.
        tell_at_once = tell_at_once || message.retry;
        break;
    case MessageKind::progress:
        show_progress(message, shown_progress);
        break;
    case MessageKind::error: {
        const QString err_text = QString::fromStdString(message.text);
        status = "Chyba: " + err_text;
        // The box opens over a window that already shows the failure, up to this message.
        show_on_window(status);
        tell_assistive_technology(true);
        show_box(QMessageBox::Critical, ERROR_TITLE, err_text);
        end_run(false);
        break;
    }
    case MessageKind::done:
        if (message.success) {
            status = "Hotovo. Hra je stažená/aktualizovaná.";
            show_on_window(status);
            tell_assistive_technology(true);
            show_box(QMessageBox::Information, "Hotovo", "Stahování/aktualizace dokončena.");
        }
        end_run(message.success);
        tell_at_once = true;
        break;
    }
}

void LauncherApp::show_on_window(const QString& status) {
    status_var->setText(status);
    progress->set_maximum(shown_progress.maximum);
    progress->set_value(shown_progress.value);
    progress_label->setText(shown_progress.label);
}

void LauncherApp::tell_assistive_technology(bool at_once) {
    const auto now = ScreenReaderPace::Clock::now();
    if (!pace.may_tell(at_once, now))
        return;
    // Setting a name or a description tells assistive technology even when it stays the same.
    bool told = false;
    for (QLabel* label : {status_var, progress_label})
        if (label->accessibleName() != label->text()) {
            label->setAccessibleName(label->text());
            told = true;
        }
    if (progress->bar()->accessibleDescription() != shown_progress.description) {
        progress->bar()->setAccessibleDescription(shown_progress.description);
        told = true;
    }
    if (told)
        pace.told(now);
}

void LauncherApp::set_status(const QString& status) {
    status_var->setText(status);
    tell_assistive_technology(true);
}

void LauncherApp::end_run(bool success) {
    is_downloading = false;
    set_action_buttons_enabled(true);
    // The focus that the bar took for the run goes to the button a player wants next: the game after a
    // good run, another try after a failed one. A focus the player moved elsewhere stays there.
    if (focusWidget() == progress->bar())
        (success ? btn_run : btn_start)->setFocus(Qt::OtherFocusReason);
    progress->bar()->setFocusPolicy(Qt::NoFocus);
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
