#include "self_update/bring_release.h"

#include <string>
#include <system_error>

#include "manifest/entry_mapping.h"
#include "platform/file.h"
#include "platform/game_folder.h"
#include "platform/replace_file.h"
#include "self_update/launcher_release.h"
#include "self_update/version_folders.h"
#include "sync/sync_run.h"

namespace fs = std::filesystem;

namespace {

// What the version that runs holds of the release's files, copied where the run finds them in place: a
// file the release did not change is current there, one it changed is patched by chunks from it. A copy cut
// short by a kill is a file in place like any other, which the run checks.
void take_what_runs(const Manifest& manifest, const fs::path& running, const fs::path& staging) {
    for (std::size_t i = 0; i < manifest.size(); ++i) {
        const fs::path place = relative_place(manifest.entry(i).path);
        std::error_code error;
        if (fs::exists(staging / place, error) || !fs::is_regular_file(running / place, error))
            continue;
        create_folder((staging / place).parent_path());
        fs::copy_file(running / place, staging / place, error); // what cannot be copied is fetched
    }
}

} // namespace

fs::path bring_release(RunPlan& plan, const fs::path& running, const fs::path& versions, HttpClient& http,
                       const SyncSettings& settings) {
    const LauncherRelease release = read_launcher_release(plan.taken.manifest);
    fs::path ready = versions / std::to_string(release.sequence);
    const fs::path staging = versions / (std::to_string(release.sequence) + ".part");
    if (intact_version(ready, release.platform))
        return ready;
    create_folder(staging);
    take_what_runs(plan.taken.manifest, running, staging);
    {
        const GameFolder folder(staging);
        // The release's sequence is its folder's name; no game's record of it belongs there.
        plan.taken.new_sequence.reset();
        ProgressQueue quiet; // nobody watches this run
        sync_to_plan(plan, folder, http, settings, quiet);
        replace_file(staging / RELEASE_FILE, plan.taken.text, 0644);
        folder.flush_folder({});
    }
    if (!intact_version(staging, release.platform, [&] {
            if (settings.stop && settings.stop->requested())
                throw Stopped();
        }))
        throw std::runtime_error("Stažené vydání spouštěče " + release.version +
                                 " nesouhlasí se svým manifestem; příští spuštění ho stáhne znovu");
    std::error_code error;
    fs::remove_all(ready, error); // a damaged folder of the same release, which no start runs
    rename_over(staging, ready);
    flush_folder(versions);
    return ready;
}
