#include "game/launch.h" // the launcher's own update must not see the game library
