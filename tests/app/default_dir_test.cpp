// The default game folder on both branches, from a given environment and home directory.

#include <QTest>
#include <optional>
#include <string>

#include "app/default_dir.h"

// Feeds a table of environments and home directories to the free function default_dir and compares
// the folder it returns, as text, with the expected one. The data slot fills the table and QTest
// runs the test slot once for each row, so a new case needs only a new row. Branch, environment
// and home are passed in as arguments, so both branches can be checked on one system. The
// declarations here let QTest keep the three types in its table columns.
Q_DECLARE_METATYPE(Branch)
Q_DECLARE_METATYPE(Environment)
Q_DECLARE_METATYPE(std::optional<std::string>)

class DefaultDirTest : public QObject {
    Q_OBJECT

private slots:
    void default_dir_data() {
        QTest::addColumn<Branch>("branch");
        QTest::addColumn<Environment>("environment");
        QTest::addColumn<std::optional<std::string>>("home");
        QTest::addColumn<QString>("expected");
        const std::optional<std::string> no_home;
        const std::optional<std::string> home = "/home/hrac";

        QTest::newRow("windows: PROGRAMFILES unset")
            << Branch::windows << Environment{} << home << "C:\\Program Files\\Quellmoor 2.4.1c";
        QTest::newRow("windows: PROGRAMFILES set")
            << Branch::windows << Environment{{"PROGRAMFILES", "D:\\Programy"}} << no_home
            << "D:\\Programy\\Quellmoor 2.4.1c";
        // An empty value counts as set: neither the C: fallback nor a leading separator is added,
        // so the bare name comes out, relative to the current folder.
        QTest::newRow("windows: set but empty")
            << Branch::windows << Environment{{"PROGRAMFILES", ""}} << home << "Quellmoor 2.4.1c";
        QTest::newRow("windows: ends in a backslash")
            << Branch::windows << Environment{{"PROGRAMFILES", "D:\\Programy\\"}} << home
            << "D:\\Programy\\Quellmoor 2.4.1c";
        QTest::newRow("windows: ends in a slash")
            << Branch::windows << Environment{{"PROGRAMFILES", "D:/Programy/"}} << home
            << "D:/Programy/Quellmoor 2.4.1c";
        // No separator goes in after a bare drive. D:name is relative to the current folder of
        // drive D, whereas a backslash would turn it into the root.
        QTest::newRow("windows: a bare drive")
            << Branch::windows << Environment{{"PROGRAMFILES", "D:"}} << home << "D:Quellmoor 2.4.1c";
        QTest::newRow("windows: the root of a drive")
            << Branch::windows << Environment{{"PROGRAMFILES", "D:\\"}} << home << "D:\\Quellmoor 2.4.1c";
        QTest::newRow("windows: a network folder")
            << Branch::windows << Environment{{"PROGRAMFILES", "\\\\srv\\apps"}} << home
            << "\\\\srv\\apps\\Quellmoor 2.4.1c";
        QTest::newRow("windows: the name as Windows writes it")
            << Branch::windows << Environment{{"ProgramFiles", "E:\\Apps"}} << home
            << "E:\\Apps\\Quellmoor 2.4.1c";
        QTest::newRow("windows: lower case") << Branch::windows << Environment{{"programfiles", "E:\\Apps"}}
                                             << home << "E:\\Apps\\Quellmoor 2.4.1c";
        // Letter case may differ, but the whole name has to match. This one merely begins the
        // same, so the fallback applies.
        QTest::newRow("windows: a similar name does not count")
            << Branch::windows << Environment{{"PROGRAMFILES(X86)", "E:\\x86"}} << home
            << "C:\\Program Files\\Quellmoor 2.4.1c";
        // PROGRAMFILES is set here to show that this branch ignores it.
        QTest::newRow("other: under the home directory")
            << Branch::other << Environment{{"PROGRAMFILES", "D:\\Programy"}} << home
            << "/home/hrac/Games/Quellmoor 2.4.1c";
        QTest::newRow("other: home with a trailing slash")
            << Branch::other << Environment{} << std::optional<std::string>("/home/hrac/")
            << "/home/hrac/Games/Quellmoor 2.4.1c";
        QTest::newRow("other: home is the root")
            << Branch::other << Environment{} << std::optional<std::string>("/") << "/Games/Quellmoor 2.4.1c";
        QTest::newRow("other: no home, left unexpanded")
            << Branch::other << Environment{} << no_home << "~/Games/Quellmoor 2.4.1c";
    }

    void default_dir() {
        QFETCH(Branch, branch);
        QFETCH(Environment, environment);
        QFETCH(std::optional<std::string>, home);
        QFETCH(QString, expected);
        // The leading :: reaches the free function. Without it the name would resolve to this
        // slot, which takes no arguments.
        QCOMPARE(QString::fromStdString(::default_dir(branch, environment, home)), expected);
    }
};

QTEST_APPLESS_MAIN(DefaultDirTest)

#include "default_dir_test.moc"
