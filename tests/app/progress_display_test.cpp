// One "progress" message applied to the bar and its label, and the fractional bar itself.

#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QTest>
#include <clocale>
#include <cmath>
#include <optional>

#include "app/fractional_progress_bar.h"
#include "app/progress_display.h"

namespace {

// Checks the two steps that turn a progress message into a drawn bar. show_progress writes a
// value, a maximum and two texts into a plain ProgressShown, which needs no widget;
// FractionalProgressBar then maps value and maximum onto the whole steps of a QProgressBar. The
// value can exceed 100 after the first step, and the bar holds it in range only for drawing. Table
// tests come in pairs: Qt Test runs the slot ending in _data first, then calls its partner once
// for each row.
constexpr double MiB = 1024.0 * 1024.0;
constexpr double GiB = MiB * 1024.0;

// Qt Test tables hold QVariants; "no value" is a null QVariant.
QVariant optional_value(std::optional<double> value) {
    return value ? QVariant(*value) : QVariant();
}

// Cells hold doubles, so sizes are cast back to whole bytes; 5 * MiB is 5242880 and survives the
// trip exactly. A null cell stays absent, which is not the same as 0.
std::optional<std::int64_t> as_bytes(const QVariant& value) {
    if (value.isNull())
        return std::nullopt;
    return static_cast<std::int64_t>(value.toDouble());
}

std::optional<double> as_double(const QVariant& value) {
    if (value.isNull())
        return std::nullopt;
    return value.toDouble();
}

} // namespace

class ProgressDisplayTest : public QObject {
    Q_OBJECT

private slots:
    void one_message_sets_bar_and_label_data() {
        QTest::addColumn<double>("before");
        QTest::addColumn<QVariant>("downloaded");
        QTest::addColumn<QVariant>("total");
        QTest::addColumn<QVariant>("speed");
        QTest::addColumn<QVariant>("eta");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("label");
        const QVariant none;
        const auto v = [](double x) { return optional_value(x); };

        QTest::newRow("bytes only") << 0.0 << v(5 * MiB) << v(100 * MiB) << none << none << 5.0
                                    << "5.0 MB / 100.0 MB";
        QTest::newRow("with speed") << 0.0 << v(5 * MiB) << v(100 * MiB) << v(2.5 * MiB) << none << 5.0
                                    << "5.0 MB / 100.0 MB – 2.5 MB/s";
        QTest::newRow("with time left")
            << 0.0 << v(5 * MiB) << v(100 * MiB) << none << v(38) << 5.0 << "5.0 MB / 100.0 MB – zbývá ~ 38s";
        QTest::newRow("with both") << 0.0 << v(5 * MiB) << v(100 * MiB) << v(2.5 * MiB) << v(38) << 5.0
                                   << "5.0 MB / 100.0 MB – 2.5 MB/s zbývá ~ 38s";
        // 700 / 1536 * 100 is about 45.57. The 334.4 seconds show as whole ones: 5 * 60 + 34.
        QTest::newRow("larger") << 0.0 << v(700 * MiB) << v(1.5 * GiB) << v(2.5 * MiB) << v(334.4)
                                << 700 * MiB / (1.5 * GiB) * 100
                                << "700.0 MB / 1.5 GB – 2.5 MB/s zbývá ~ 5m 34s";
        QTest::newRow("all absent: +1") << 0.0 << none << none << none << none << 1.0 << "0 B / 0 B";
        // A total of 0 or less gives no percentage, so the bar moves on by one, 10 to 11. The
        // amounts are still printed as given, with a decimal, while an absent one reads 0 B.
        QTest::newRow("total 0: +1, no division")
            << 10.0 << v(5) << v(0) << none << none << 11.0 << "5.0 B / 0.0 B";
        QTest::newRow("negative total: +1")
            << 0.0 << v(5) << v(-1) << none << none << 1.0 << "5.0 B / -1.0 B";
        QTest::newRow("downloaded absent: +1")
            << 3.0 << none << v(100) << none << none << 4.0 << "0 B / 100.0 B";
        // 99.5 + 1 would be 100.5; the counting path holds its result at 100.
        QTest::newRow("+1 stops at 100") << 99.5 << none << none << none << none << 100.0 << "0 B / 0 B";
        QTest::newRow("+1 at 100 stays") << 100.0 << none << none << none << none << 100.0 << "0 B / 0 B";
        QTest::newRow("+1 above 100 comes down to 100")
            << 150.0 << none << none << none << none << 100.0 << "0 B / 0 B";
        // Zero is a real amount: 0 / 100 puts the bar at 0. Treated as absent, it would have moved
        // the bar from 40 to 41.
        QTest::newRow("downloaded 0 takes the percent path")
            << 40.0 << v(0) << v(100) << none << none << 0.0 << "0.0 B / 100.0 B";
        // The percentage path has no ceiling: 150 / 100 * 100 = 150. A time left of 0 drops out of
        // the label while the speed stays.
        QTest::newRow("above the total, shown full")
            << 0.0 << v(150) << v(100) << v(30) << v(0) << 150.0 << "150.0 B / 100.0 B – 30.0 B/s";
        QTest::newRow("moves back") << 80.0 << v(30) << v(100) << none << none << 30.0 << "30.0 B / 100.0 B";
        QTest::newRow("done equals total")
            << 99.0 << v(1.5 * GiB) << v(1.5 * GiB) << none << none << 100.0 << "1.5 GB / 1.5 GB";
        // A speed or time left must be above 0 to be shown; with neither, the dash goes too.
        QTest::newRow("no speed, no time left")
            << 0.0 << v(1) << v(4) << v(0) << v(0) << 25.0 << "1.0 B / 4.0 B";
        QTest::newRow("negative speed and time left")
            << 0.0 << v(1) << v(4) << v(-1) << v(-3) << 25.0 << "1.0 B / 4.0 B";
        // 0.5 is above 0, so the time left is shown, though as 0s. 2621440 is 2.5 * 1048576.
        QTest::newRow("under a second left")
            << 0.0 << v(1) << v(4) << v(2621440) << v(0.5) << 25.0 << "1.0 B / 4.0 B – 2.5 MB/s zbývá ~ 0s";
    }

    void one_message_sets_bar_and_label() {
        QFETCH(double, before);
        QFETCH(QVariant, downloaded);
        QFETCH(QVariant, total);
        QFETCH(QVariant, speed);
        QFETCH(QVariant, eta);
        QFETCH(double, value);
        QFETCH(QString, label);
        ProgressShown shown;
        shown.value = before;
        shown.maximum = 7; // every message sets the maximum back to 100
        show_progress(ProgressMessage::progress(as_bytes(downloaded), as_bytes(total), as_double(speed),
                                                as_double(eta)),
                      shown);
        QCOMPARE(shown.maximum, 100.0);
        QCOMPARE(shown.value, value); // exact: the value is neither held at 100 nor smoothed
        QCOMPARE(shown.label, label);
    }

    void the_description_gives_bytes_done_and_total_as_the_label_does_data() {
        QTest::addColumn<QVariant>("downloaded");
        QTest::addColumn<QVariant>("total");
        QTest::addColumn<QString>("description");
        const auto v = [](double x) { return QVariant(x); };
        QTest::newRow("before any message") << QVariant() << QVariant() << "Staženo 0 B z 0 B";
        QTest::newRow("under way") << v(5 * MiB) << v(100 * MiB) << "Staženo 5.0 MB z 100.0 MB";
        QTest::newRow("done") << v(1.5 * GiB) << v(1.5 * GiB) << "Staženo 1.5 GB z 1.5 GB";
        QTest::newRow("no total") << v(0) << QVariant() << "Staženo 0.0 B z 0 B";
    }

    void the_description_gives_bytes_done_and_total_as_the_label_does() {
        QFETCH(QVariant, downloaded);
        QFETCH(QVariant, total);
        QFETCH(QString, description);
        ProgressShown shown;
        // For the row with no amounts no message is sent, so the description checked is the one
        // ProgressShown starts with. The speed and time left passed for the other rows must not
        // appear in it.
        if (!downloaded.isNull() || !total.isNull())
            show_progress(ProgressMessage::progress(as_bytes(downloaded), as_bytes(total), 1000.0, 5), shown);
        QCOMPARE(shown.description, description);
    }

    void a_downloaded_equal_to_the_total_gives_exactly_100() {
        ProgressShown shown;
        show_progress(ProgressMessage::progress(1234567, 1234567), shown);
        // QCOMPARE lets doubles differ by a tiny relative amount; == does not.
        QVERIFY(shown.value == 100.0);
    }

    void without_a_total_the_bar_counts_messages_up_to_full() {
        ProgressShown shown;
        for (int message = 1; message <= 150; ++message) {
            show_progress(ProgressMessage::progress(std::nullopt, std::nullopt), shown);
            // Messages 101 to 150 leave the bar at 100. The * 1.0 makes the int a double, as
            // QCOMPARE wants both sides of one type.
            QCOMPARE(shown.value, std::min(message, 100) * 1.0);
        }
        QCOMPARE(shown.label, QString("0 B / 0 B"));
        QCOMPARE(shown.description, QString("Staženo 0 B z 0 B"));
    }

    void the_label_keeps_a_full_stop_under_a_comma_locale() {
        if (!std::setlocale(LC_ALL, "cs_CZ.UTF-8"))
            QSKIP("the cs_CZ.UTF-8 locale is not installed");
        // setlocale governs the C library and QLocale the Qt formatting, so both are switched to a
        // decimal comma.
        QLocale::setDefault(QLocale(QLocale::Czech, QLocale::CzechRepublic));
        ProgressShown shown;
        // 1536 / 1024 gives 1.5 KB, and 3725 s is 1 h 2 min 5 s, shown without the seconds.
        show_progress(ProgressMessage::progress(1536, 3 * 1024 * 1024, 2.5 * MiB, 3725), shown);
        // Both locales are process-wide and a failing QCOMPARE returns from the slot, so they are
        // reset before the first comparison.
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(QLocale::c());
        QCOMPARE(shown.label, QString("1.5 KB / 3.0 MB – 2.5 MB/s zbývá ~ 1h 02m"));
        QCOMPARE(shown.description, QString("Staženo 1.5 KB z 3.0 MB"));
    }

    void the_bar_draws_its_fraction_held_between_empty_and_full_data() {
        QTest::addColumn<double>("maximum");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("drawn"); // of FractionalProgressBar::BAR_STEPS

        QTest::newRow("empty") << 100.0 << 0.0 << 0;
        QTest::newRow("a fraction of a percent") << 100.0 << 45.572916 << 4557;
        QTest::newRow("a hundredth of a percent") << 100.0 << 0.01 << 1;
        QTest::newRow("full") << 100.0 << 100.0 << 10000;
        // 15000 steps would lie outside the range, and QProgressBar ignores such a value, so it
        // has to be held at 10000 first.
        QTest::newRow("above the maximum shows full") << 100.0 << 150.0 << 10000;
        QTest::newRow("below zero shows empty") << 100.0 << -5.0 << 0;
        QTest::newRow("another maximum") << 8.0 << 2.0 << 2500;
    }

    void the_bar_draws_its_fraction_held_between_empty_and_full() {
        QFETCH(double, maximum);
        QFETCH(double, value);
        QFETCH(int, drawn);
        FractionalProgressBar bar;
        bar.set_maximum(maximum);
        bar.set_value(value);
        QCOMPARE(bar.value(), value); // read back as set, not as drawn
        QCOMPARE(bar.maximum(), maximum);
        QCOMPARE(bar.bar()->minimum(), 0);
        QCOMPARE(bar.bar()->maximum(), FractionalProgressBar::BAR_STEPS);
        QCOMPARE(bar.bar()->value(), drawn);
    }

    void the_bar_starts_empty_of_100_and_is_horizontal() {
        FractionalProgressBar bar;
        QCOMPARE(bar.maximum(), 100.0);
        QCOMPARE(bar.value(), 0.0);
        // A new QProgressBar reports -1 until a value is set, so this 0 has to come from the
        // wrapper.
        QCOMPARE(bar.bar()->value(), 0);
        QCOMPARE(bar.bar()->orientation(), Qt::Horizontal);
        QVERIFY(!bar.bar()->isTextVisible());
    }
};

QTEST_MAIN(ProgressDisplayTest)

#include "progress_display_test.moc"
