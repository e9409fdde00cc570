#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/stop_signal.h"
#include "platform/clock.h"

// The launcher's fixed settings. The addresses come from the build; nothing is read at run time.
extern const char* const LAUNCHER_VERSION;   // the launcher's own version, not the game's 2.4.1c
extern const char* const MANIFEST_URL;       // one address, or several separated by blanks, tried in order
extern const char* const DOWNLOAD_URL;       // where a player gets a current launcher
inline constexpr double HTTP_TIMEOUT = 30.0; // seconds, on each wait for the server
inline constexpr std::size_t CHUNK_SIZE = 1048576; // bytes per piece of a download or a digest
inline constexpr int MAX_RETRIES_PER_FILE = 70;    // attempts per file, the first one included
inline constexpr int RETRY_DELAY = 5;              // seconds of pause after a failed attempt

// The minisign public keys the build pins (the "RW..." lines); when there are any, a run takes only a
// manifest signed by one of them. None: any manifest the server serves.
std::vector<std::string> pinned_public_keys();

// The addresses of MANIFEST_URL, in order.
std::vector<std::string> built_manifest_urls();

// The CA certificates the build trusts instead of the system's store, as PEM text (the text of QEL_CA_FILE
// when the launcher was built, so that no file is needed where it runs); "" for the system's store.
std::string built_ca_certificates();

// What every request calls the launcher, so that a server's log tells which launchers are out there: its
// version, the system and the ids of the keys it trusts ("QeL-Launcher/2.6.0 (Linux; keys 6C31402AA995524)").
std::string user_agent(const std::vector<std::string>& keys);

// The keys a run trusts, for the window's "O programu" box and the tools' --version: for each key a line
// with its id, then the key on a line of its own (so that a box does not break it), or one line saying
// that any manifest is taken. Throws SignatureError for a key that is no
// minisign public key (the build and qel_sync let none through).
std::string public_keys_text(const std::vector<std::string>& keys);

// How far a run works ahead of the entry it syncs, so that it waits neither one round trip per file nor
// for the digests of the files in place: the entries ahead are checked on a thread of their own, and the
// files ahead that are not current are fetched into memory, in manifest order, within these bounds. A
// file larger than `file_bytes` (or of no listed size) is streamed to its ".part" when its turn comes.
// With `files` 0, a run asks for one file at a time.
struct LookAheadLimits {
    std::size_t files = 1024;                   // fetched ahead and not yet written, at most
    std::uint64_t bytes = 16 * 1024 * 1024;     // their listed sizes together, at most
    std::uint64_t file_bytes = 4 * 1024 * 1024; // the largest file fetched ahead
    std::size_t in_flight =
        128;                   // requests at once on a connection that carries many (nginx's HTTP/2 streams)
    std::size_t checks = 1024; // entries checked ahead of the one being synced
};

// One request at a time, and every file checked when its turn comes.
inline constexpr LookAheadLimits NO_LOOK_AHEAD{0, 0, 0, 0, 0};

// What one sync run works with. The defaults are the launcher's settings; tests and the command-line
// front end replace some of them, and tests put in a clock and a sleep of their own.
struct SyncSettings {
    std::vector<std::string> manifest_urls = built_manifest_urls(); // tried in order when one fails
    // The CA certificates trusted instead of the system's store: a PEM file named at run time (--ca-file),
    // or else PEM text, the build's by default; with neither, the system's store.
    std::string ca_file;
    std::string ca_certificates = built_ca_certificates();
    std::vector<std::string> public_keys = pinned_public_keys();
    double http_timeout = HTTP_TIMEOUT;
    int retry_delay = RETRY_DELAY;
    // The most bytes per second the run receives, all its requests together (qel_sync --limit-rate); 0: no
    // limit.
    std::uint64_t max_bytes_per_second = 0;
    LookAheadLimits look_ahead;
    std::function<double()> clock = monotonic_seconds;
    std::function<void(double)> sleep = sleep_seconds;
    std::function<std::int64_t()> calendar_clock = unix_seconds; // for the manifest's "expires"
    // Stops the run early when requested; none: the run goes on to its end.
    std::shared_ptr<StopSignal> stop;
};
