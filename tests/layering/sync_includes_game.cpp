#include "game/desktop_shortcut.h" // sync must not see the game library
