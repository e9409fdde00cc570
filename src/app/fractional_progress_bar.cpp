#include "app/fractional_progress_bar.h"

#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

FractionalProgressBar::FractionalProgressBar(QWidget* parent)
    : QWidget(parent), inner_bar(new QProgressBar(this)) {
    inner_bar->setOrientation(Qt::Horizontal);
    inner_bar->setRange(0, BAR_STEPS);
    inner_bar->setValue(0);
    // The label below the bar carries the numbers; a percentage drawn inside would say less than it does.
    inner_bar->setTextVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(inner_bar);
}

void FractionalProgressBar::set_maximum(double maximum) {
    maximum_value = maximum;
    show_fraction();
}

void FractionalProgressBar::set_value(double value) {
    current_value = value;
    show_fraction();
}

void FractionalProgressBar::show_fraction() {
    const double fraction = current_value / maximum_value;
    // Written so that a fraction that is not a number (0 of a maximum of 0) shows empty, like one below zero.
    const double held = fraction > 0 ? std::min(fraction, 1.0) : 0.0;
    inner_bar->setValue(static_cast<int>(std::lround(held * BAR_STEPS)));
}
