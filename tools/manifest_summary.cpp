/*
 * Adds up the listed sizes and counts the entries with chunks in one pass over the manifest's
 * JSON, then joins them with sequence and expiry into one Czech line; a missing "files" or "size"
 * throws from at().
 */
#include "manifest_summary.h"

#include <cstdint>
#include <optional>

#include "manifest/utc_time.h"
#include "platform/format.h"

std::string manifest_summary(const nlohmann::ordered_json& manifest) {
    std::uint64_t bytes = 0;
    std::size_t chunked = 0;
    for (const auto& entry : manifest.at("files")) {
        bytes += entry.at("size").get<std::uint64_t>();
        if (entry.contains("chunks"))
            ++chunked;
    }
    std::string expiry = "nikdy";
    if (const auto expires = manifest.find("expires"); expires != manifest.end()) {
        const std::optional<std::int64_t> time = read_rfc3339(expires->get<std::string>());
        // An expiry that cannot be read as a time is shown as it is written.
        expiry = time ? czech_utc_time(*time) : expires->get<std::string>();
    }
    const auto sequence = manifest.find("sequence");
    return "souborů: " + std::to_string(manifest.at("files").size()) + " (" +
           human_size(static_cast<double>(bytes)) + "), se seznamem kousků: " + std::to_string(chunked) +
           ", vydání: " + (sequence == manifest.end() ? std::string("bez čísla") : sequence->dump()) +
           ", platí do: " + expiry;
}
