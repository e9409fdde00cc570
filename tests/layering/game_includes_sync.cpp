#include "sync/download_thread.h" // the game library must not see the sync engine
