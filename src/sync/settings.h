#pragma once

#include <cstddef>
#include <functional>
#include <string>

// The launcher's fixed settings. The two addresses come from the build; nothing is read at run time.
extern const char* const LAUNCHER_VERSION; // the launcher's own version, not the game's 2.4.1c
extern const char* const MANIFEST_URL;
extern const char* const CA_FILE;                  // "" means the system's certificate store
inline constexpr double HTTP_TIMEOUT = 30.0;       // seconds, on each wait for the server
inline constexpr std::size_t CHUNK_SIZE = 1048576; // bytes per piece of a download or a digest
inline constexpr int MAX_RETRIES_PER_FILE = 70;    // attempts per file, the first one included
inline constexpr int RETRY_DELAY = 5;              // seconds of pause after a failed attempt

// Reading of a monotonic clock in seconds.
double monotonic_seconds();

// Pauses the calling thread.
void sleep_seconds(double seconds);

// What one sync run works with. The defaults are the launcher's settings; tests and the command-line
// front end replace some of them, and tests put in a clock and a sleep of their own.
struct SyncSettings {
    std::string manifest_url = MANIFEST_URL;
    std::string ca_file = CA_FILE;
    double http_timeout = HTTP_TIMEOUT;
    int retry_delay = RETRY_DELAY;
    std::function<double()> clock = monotonic_seconds;
    std::function<void(double)> sleep = sleep_seconds;
};
