#include "sync/settings.h" // platform is the bottom layer
