#include "self_update/launcher_update.h"

#include "net/http_client.h"
#include "self_update/bring_release.h"
#include "self_update/version_folders.h"
#include "sync/manifest_signature.h"
#include "sync/manifest_source.h"
#include "sync/run_plan.h"

std::optional<LauncherRelease> running_release(const std::filesystem::path& folder) {
    return release_in(folder);
}

std::optional<LauncherRelease> update_launcher(const LauncherUpdate& update) {
    // Without a key, whoever answers at the address would choose the program every player runs.
    if (update.settings.public_keys.empty())
        throw RefusedRelease("Spouštěč bez připnutého klíče se sám neaktualizuje");
    const std::uint64_t running = running_release(update.running).value_or(LauncherRelease{}).sequence;
    remove_old_versions(update.versions, running);
    HttpClient http(update.settings.http_timeout, update.settings.ca_file, user_agent(update.settings.public_keys),
                    update.settings.ca_certificates);
    http.stop_on(update.settings.stop.get());
    TakenManifest taken = take_manifest(http, update.settings, nullptr);
    const LauncherRelease release = read_launcher_release(taken.manifest);
    check_launcher_release(taken.manifest, release, THIS_PLATFORM, running);
    RunPlan plan = plan_run(std::move(taken));
    bring_release(plan, update.running, update.versions, http, update.settings);
    return release;
}
