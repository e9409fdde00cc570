#include "sync/settings.h" // the manifest knows nothing of a run
