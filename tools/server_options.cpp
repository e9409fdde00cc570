#include "server_options.h"

#include <exception>
#include <string>

#include "signature/public_key.h"
#include "sync/settings.h"

namespace {

// Seconds to wait, short of a billion, so that they fit libcurl's milliseconds on every system.
double positive_seconds(const std::string& option, const std::string& value) {
    try {
        std::size_t used = 0;
        const double seconds = std::stod(value, &used);
        if (used == value.size() && seconds > 0 && seconds < 1e9)
            return seconds;
    } catch (const std::exception&) {
    }
    throw UsageError{option + " čeká kladný počet sekund, ne '" + value + "'"};
}

} // namespace

void read_server_options(const CommandLine& line, SyncSettings& settings) {
    if (line.has("--manifest-url"))
        settings.manifest_urls = line.values("--manifest-url");
    if (const auto ca_file = line.value("--ca-file"))
        settings.ca_file = *ca_file;
    if (line.has("--public-key")) {
        settings.public_keys.clear();
        for (const std::string& key : line.values("--public-key")) {
            try {
                read_public_key(key);
            } catch (const std::exception& error) {
                throw UsageError{"--public-key: " + std::string(error.what())};
            }
            settings.public_keys.push_back(key);
        }
    }
    if (const auto timeout = line.value("--timeout"))
        settings.http_timeout = positive_seconds("--timeout", *timeout);
}
