// Any bytes as a manifest: either a manifest whose entries can be read or a failure with a text; never a
// crash, a hang or another kind of exception. Every message a run would send about it is rendered as the
// window and qel_sync render it, and must come out as well-formed UTF-8 and valid JSON.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "manifest/entry_mapping.h"
#include "manifest/entry_places.h"
#include "manifest/manifest.h"
#include "manifest/manifest_reader.h"
#include "platform/utf8.h"
#include "report/json_line.h"
#include "report/progress_text.h"

namespace {

void render(const ProgressMessage& message) {
    if (!is_utf8(message.text))
        __builtin_trap();
    const std::string line = json_line(message);
    if (!nlohmann::json::accept(line))
        __builtin_trap();
    if (message.kind == MessageKind::progress && !is_utf8(progress_text(message)))
        __builtin_trap();
}

void render_entry(const Manifest& manifest, std::size_t index) {
    try {
        const ManifestEntry read = manifest.entry(index);
        if (read.sha1 && read.sha1->empty())
            __builtin_trap();
        if (manifest.path(index) != read.path)
            __builtin_trap();
        render(ProgressMessage::status("Stahuji " + read.path + " (pokus 1/70)..."));
        remote_url(manifest.base_url(), read.path);
        local_components(read.path, HOST_BRANCH);
        render(ProgressMessage::progress(read.size, manifest.total_bytes));
    } catch (const std::runtime_error& error) {
        render(ProgressMessage::error(error.what()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    render(ProgressMessage::status("Stahuji manifest..."));
    try {
        const Manifest manifest = parse_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
        if (manifest.size() == 0)
            __builtin_trap(); // a manifest without entries must have been refused
        if (manifest.total_bytes && *manifest.total_bytes <= 0)
            __builtin_trap();
        // The places of all entries, on both systems: a refusal is a text, never a crash.
        for (const Branch branch : {Branch::other, Branch::windows}) {
            try {
                const EntryPlaces places = check_entry_places(manifest, branch);
                if (places.placeable > manifest.size() || places.repeated.size() != manifest.size())
                    __builtin_trap();
            } catch (const std::runtime_error& error) {
                render(ProgressMessage::error(error.what()));
            }
        }
        render(ProgressMessage::status("Nalezeno " + std::to_string(manifest.size()) +
                                       " souborů, začínám synchronizaci..."));
        for (std::size_t index = 0; index < manifest.size(); ++index)
            render_entry(manifest, index);
        if (manifest.total_bytes)
            render(ProgressMessage::progress(manifest.total_bytes, manifest.total_bytes));
    } catch (const std::runtime_error& error) {
        if (std::string_view(error.what()).empty())
            __builtin_trap();
        render(ProgressMessage::error(error.what()));
    }
    return 0;
}
