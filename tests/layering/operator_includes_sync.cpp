#include "sync/settings.h" // the operator's options know nothing of a run
