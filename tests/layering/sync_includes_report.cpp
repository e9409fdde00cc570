#include "report/progress_text.h" // the engine reports through messages, it does not format them
