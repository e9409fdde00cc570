#include "sync/settings.h" // signature knows nothing of sync and the network
