#pragma once

#include <QWidget>

class QProgressBar;

// A horizontal progress bar whose maximum and value are fractional and can be read back. It fills
// value ÷ maximum of its length, held between empty and full, so a value above the maximum shows full.
// QProgressBar itself only takes integers and ignores a value outside its range instead of clamping it;
// this widget keeps the exact numbers and shows them on an inner QProgressBar in fine integer steps.
class FractionalProgressBar : public QWidget {
    Q_OBJECT

public:
    // Steps of the inner bar: a hundredth of a percent, finer than any pixel of the bar.
    static constexpr int BAR_STEPS = 10000;

    explicit FractionalProgressBar(QWidget* parent = nullptr);

    double maximum() const { return maximum_value; }
    double value() const { return current_value; }
    void set_maximum(double maximum);
    void set_value(double value);

    // The inner bar, for the accessible name and for reading what is drawn.
    QProgressBar* bar() const { return inner_bar; }

private:
    void show_fraction();

    QProgressBar* inner_bar;
    double maximum_value = 100;
    double current_value = 0;
};
