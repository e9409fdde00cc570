#include "sync/settings.h" // the network knows nothing of a run
