#include "self_update/launcher_release.h" // the run knows nothing of the launcher's own update
