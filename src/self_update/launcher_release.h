#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "manifest/manifest.h"

// A release of the launcher itself: a signed manifest of the folder a player runs the launcher from (its
// programs, Qt's libraries and plug-ins, their Czech texts, the compiler's runtime), published under a path
// of its own per platform, with a sequence of its own, and its platform and version inside what is signed:
//   {"launcher": {"platform": "windows-x86_64", "version": "2.7.0"}, "sequence": 12, "files": [...], ...}

// The platform this launcher is built for, as its releases name it.
#ifdef _WIN32
inline constexpr std::string_view THIS_PLATFORM = "windows-x86_64";
#else
inline constexpr std::string_view THIS_PLATFORM = "linux-x86_64";
#endif

// The largest release a launcher takes: many times what its programs, Qt and their texts need, so that a
// server that lists a huge release costs no player's disk.
inline constexpr std::uint64_t MAX_RELEASE_BYTES = std::uint64_t{512} * 1024 * 1024;
inline constexpr std::size_t MAX_RELEASE_FILES = 4096;

// A launcher release refused: its text says why, in Czech.
class RefusedRelease : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a launcher release says of itself.
struct LauncherRelease {
    std::uint64_t sequence = 0;
    std::string version;
    std::string platform;
};

// What `manifest` says of the launcher release it is. Throws RefusedRelease for a manifest that is no
// launcher release: without the "launcher" object, a platform or version of text, or a sequence.
LauncherRelease read_launcher_release(const Manifest& manifest);

// Throws RefusedRelease for a release of another platform than `platform`, one not newer than the version
// that runs (`running`: its sequence, 0 for none), which would be an old release replayed, and one larger
// than MAX_RELEASE_BYTES or MAX_RELEASE_FILES. Its signature and expiry are take_manifest's to check.
void check_launcher_release(const Manifest& manifest, const LauncherRelease& release,
                            std::string_view platform, std::uint64_t running);
