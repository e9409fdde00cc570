#include "sync/settings.h" // the publisher knows nothing of a run
