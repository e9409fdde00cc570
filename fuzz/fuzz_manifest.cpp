// Any bytes as a manifest: either a manifest whose entries can be read or a failure with a text; never a
// crash, a hang or another kind of exception.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "sync/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const Manifest manifest = parse_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
        if (manifest.files.empty() || manifest.base_url.is_null())
            __builtin_trap(); // a manifest without entries or address must have been refused
        if (manifest.total_bytes && *manifest.total_bytes <= 0)
            __builtin_trap();
        for (const nlohmann::json& entry : manifest.files) {
            try {
                const ManifestEntry read = read_manifest_entry(entry);
                if (read.sha1 && read.sha1->empty())
                    __builtin_trap();
            } catch (const std::runtime_error&) {
            }
        }
    } catch (const std::runtime_error& error) {
        if (std::string_view(error.what()).empty())
            __builtin_trap();
    }
    return 0;
}
