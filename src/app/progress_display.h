#pragma once

#include "sync/progress_message.h"

class FractionalProgressBar;
class QLabel;

// Applies one "progress" message: the bar shows downloaded ÷ total in percent when the total is known,
// otherwise it moves one step (of 100) on; then the label shows progress_text. Touches nothing else.
void show_progress(const ProgressMessage& message, FractionalProgressBar& bar, QLabel& label);
