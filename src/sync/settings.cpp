#include "sync/settings.h"

#include <chrono>
#include <thread>

#include "sync/build_settings.h"

const char* const LAUNCHER_VERSION = BUILD_VERSION;
const char* const MANIFEST_URL = BUILD_MANIFEST_URL;
const char* const CA_FILE = BUILD_CA_FILE;

double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void sleep_seconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}
