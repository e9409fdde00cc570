#include "release_options.h"

#include <cstdint>
#include <exception>
#include <optional>

#include "manifest/entry_mapping.h"
#include "manifest/utc_time.h"
#include "platform/clock.h"

namespace {

// Digits of the largest sequence taken, so that it never leaves the 64-bit range.
constexpr std::size_t MAX_SEQUENCE_DIGITS = 19;

} // namespace

std::string read_base_url(const CommandLine& line) {
    std::string base_url = line.value("--base-url").value_or("");
    if (base_url.empty())
        throw UsageError{"chybí --base-url"};
    try {
        // The result is dropped; "x" is just a sample path, and only whether the call throws
        // matters.
        remote_url(base_url, "x");
    } catch (const std::exception& error) {
        throw UsageError{error.what()};
    }
    return base_url;
}

ManifestRelease read_release(const CommandLine& line) {
    ManifestRelease release;
    release.sequence = static_cast<std::uint64_t>(unix_seconds());
    if (const auto sequence = line.value("--sequence")) {
        // std::stoull runs last, on 1 to 19 digits only, so it cannot throw: 19 nines are still
        // below 2^64. Zero is refused in any spelling, such as "000".
        if (sequence->empty() || sequence->size() > MAX_SEQUENCE_DIGITS ||
            sequence->find_first_not_of("0123456789") != sequence->npos || std::stoull(*sequence) == 0)
            throw UsageError{"--sequence čeká kladné celé číslo, ne '" + *sequence + "'"};
        release.sequence = std::stoull(*sequence);
    }
    if (const auto expires = line.value("--expires")) {
        const std::optional<std::int64_t> time = read_rfc3339(*expires);
        if (!time)
            throw UsageError{"--expires čeká čas ve tvaru RFC 3339 (2027-01-31T00:00:00Z), ne '" + *expires +
                             "'"};
        // A time equal to the present second is refused too.
        if (*time <= unix_seconds())
            throw UsageError{"--expires " + *expires + " už minul, spouštěč by takový manifest odmítl"};
        // The text is kept as typed; the parsed time serves only the checks.
        release.expires = *expires;
    }
    for (const std::string& mirror : line.values("--mirror")) {
        try {
            remote_url(mirror, "x");
        } catch (const std::exception& error) {
            throw UsageError{"--mirror: " + std::string(error.what())};
        }
        release.mirrors.push_back(mirror);
    }
    return release;
}
