#pragma once

#include <string>

#include "sync/progress_message.h"

class FractionalProgressBar;
class QLabel;

// The label's text for one "progress" message: "{done} / {total}", then " – " and the speed and the time
// left where the message has them ("5.0 MB / 100.0 MB – 2.5 MB/s zbývá ~ 38s").
std::string progress_text(const ProgressMessage& message);

// Applies one "progress" message: the bar shows downloaded ÷ total in percent when the total is known,
// otherwise it moves one step (of 100) on; then the label shows progress_text. Touches nothing else.
void show_progress(const ProgressMessage& message, FractionalProgressBar& bar, QLabel& label);
