// Any bytes as a manifest: either a manifest whose entries can be read or a failure with a text; never a
// crash, a hang or another kind of exception. Every message a run would send about it is rendered as the
// window and qel_sync render it, and must come out as well-formed UTF-8 and valid JSON.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/utf8.h"
#include "report/json_line.h"
#include "report/progress_text.h"
#include "sync/entry_mapping.h"
#include "sync/manifest.h"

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

void render_entry(const Manifest& manifest, const nlohmann::json& entry) {
    try {
        const ManifestEntry read = read_manifest_entry(entry);
        if (read.sha1 && read.sha1->empty())
            __builtin_trap();
        render(ProgressMessage::status("Stahuji " + read.path + " (pokus 1/70)..."));
        remote_url(manifest.base_url, read.path);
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
        if (manifest.files.empty() || manifest.base_url.is_null())
            __builtin_trap(); // a manifest without entries or address must have been refused
        if (manifest.total_bytes && *manifest.total_bytes <= 0)
            __builtin_trap();
        render(ProgressMessage::status("Nalezeno " + std::to_string(manifest.files.size()) +
                                       " souborů, začínám synchronizaci..."));
        for (const nlohmann::json& entry : manifest.files)
            render_entry(manifest, entry);
        if (manifest.total_bytes)
            render(ProgressMessage::progress(manifest.total_bytes, manifest.total_bytes));
    } catch (const std::runtime_error& error) {
        if (std::string_view(error.what()).empty())
            __builtin_trap();
        render(ProgressMessage::error(error.what()));
    }
    return 0;
}
