// Qt's own texts in the launcher's Czech: the folder chooser, when it is Qt's own dialog (as on the offscreen
// platform, and on a desktop without a platform theme of its own), and the standard buttons.

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "app/qt_czech_texts.h"
#include "window_test_support.h"

class QtCzechTextsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(install_czech_qt_texts(*qApp), "qt6-translations-l10n is not installed"); }

    void the_folder_chooser_speaks_czech() {
        TempDir dir;
        std::filesystem::create_directories(dir / "Hry");
        const QString start = QString::fromStdString(dir.path().string());
        const QString games = QString::fromStdString((dir / "Hry").string());
        LauncherApp window;
        window.show();
        window.path_var->setText(start);
        QStringList labels;
        QStringList buttons;
        QString folder_type;
        ModalWatcher watcher([&](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            QVERIFY(dialog);
            for (const char* name : {"lookInLabel", "fileNameLabel"})
                labels << dialog->findChild<QLabel*>(name)->text();
            for (QAbstractButton* button : dialog->findChild<QDialogButtonBox*>()->buttons())
                buttons << button->text();
            // What the list of folders says in its type column, once the model has read the folder.
            auto* model = dialog->findChild<QFileSystemModel*>();
            QVERIFY(model);
            const int type_column = 2;
            QTRY_VERIFY(!model->index(games, type_column).data().toString().isEmpty());
            folder_type = model->index(games, type_column).data().toString();
            dialog->reject();
        });
        window.browse_folder();
        QCOMPARE(labels, QStringList({"Hledat v:", "Adresář:"}));
        QCOMPARE(buttons, QStringList({"&Vybrat", "Zrušit"}));
        QCOMPARE(folder_type, QString("Složka"));
    }

    void the_standard_buttons_speak_czech() {
        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes |
                             QDialogButtonBox::No | QDialogButtonBox::Close);
        QCOMPARE(box.button(QDialogButtonBox::Ok)->text(), QString("OK"));
        QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QString("Zrušit"));
        QCOMPARE(box.button(QDialogButtonBox::Yes)->text(), QString("&Ano"));
        QCOMPARE(box.button(QDialogButtonBox::No)->text(), QString("&Ne"));
        QCOMPARE(box.button(QDialogButtonBox::Close)->text(), QString("Zavřít"));
    }
};

int main(int argc, char** argv) {
    QtCzechTextsTest tests;
    return run_window_tests(tests, argc, argv);
}

#include "qt_czech_texts_test.moc"
