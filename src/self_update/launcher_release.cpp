/*
 * Reads what a manifest says of the launcher release it describes, then decides whether this
 * launcher may take it. Reading comes first, since the check works on the values read; both refuse
 * by throwing RefusedRelease.
 */
#include "self_update/launcher_release.h"

#include "platform/format.h"

LauncherRelease read_launcher_release(const Manifest& manifest) {
    const std::string no_release = "Server nenabízí vydání spouštěče: ";
    if (!manifest.launcher)
        throw RefusedRelease(no_release + "manifest nemá klíč 'launcher'");
    if (!manifest.launcher->platform.is_string() || !manifest.launcher->version.is_string())
        throw RefusedRelease(no_release + "klíč 'launcher' nemá platformu a verzi jako text");
    // Zero is refused because it stands for a launcher that runs from no release. The types are
    // tested before get, which would throw the JSON library's own exception instead of
    // RefusedRelease.
    if (!manifest.sequence.is_number_unsigned() || manifest.sequence.get<std::uint64_t>() == 0)
        throw RefusedRelease(no_release + "manifest nemá kladné číslo vydání ('sequence')");
    return {manifest.sequence.get<std::uint64_t>(), manifest.launcher->version.get<std::string>(),
            manifest.launcher->platform.get<std::string>()};
}

void check_launcher_release(const Manifest& manifest, const LauncherRelease& release,
                            std::string_view platform, std::uint64_t running) {
    if (release.platform != platform)
        throw RefusedRelease("Vydání spouštěče je pro jinou platformu (" + release.platform +
                             ", tento spouštěč je " + std::string(platform) + ")");
    // Equal counts as not newer: with 12 running, 11 and 12 are refused and 13 goes on. With 0
    // running, any sequence that read_launcher_release let through passes.
    if (release.sequence <= running)
        throw RefusedRelease("Server nabízí vydání spouštěče " + std::to_string(release.sequence) +
                             ", které není novější než to, které běží (" + std::to_string(running) + ")");
    if (manifest.size() > MAX_RELEASE_FILES)
        throw RefusedRelease("Vydání spouštěče má " + std::to_string(manifest.size()) + " souborů, víc než " +
                             std::to_string(MAX_RELEASE_FILES));
    if (manifest.total_bytes && static_cast<std::uint64_t>(*manifest.total_bytes) > MAX_RELEASE_BYTES)
        throw RefusedRelease("Vydání spouštěče má " + human_size(static_cast<double>(*manifest.total_bytes)) +
                             ", víc než " + human_size(static_cast<double>(MAX_RELEASE_BYTES)));
}
