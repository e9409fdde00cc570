#include "sync/manifest.h" // the game library must not see the sync engine
