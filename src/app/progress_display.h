#pragma once

#include <QString>

#include "sync/progress_message.h"

// What the bar and its label show. The pump applies every message of a drain here, in order, and sets the
// widgets once at its end.
struct ProgressShown {
    double maximum = 100;
    double value = 0;
    QString label = "0 / 0 MB";
    // For assistive technology: the bytes done and the total as the label writes them.
    QString description = "Staženo 0 B z 0 B";
};

// Applies one "progress" message: the bar shows downloaded ÷ total in percent when the total is known,
// otherwise it moves one step (of 100) on from `shown.value`; the label shows progress_text.
void show_progress(const ProgressMessage& message, ProgressShown& shown);
