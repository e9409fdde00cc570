/*
 * Looks for a newer release of the launcher and brings it into the player's folder of versions for
 * a later start to run. The look runs from the pinned keys through the signed manifest and its
 * checks to bring_release, and nothing is downloaded into a version before the release has passed.
 * The version folders and their marks carry the result from one process to the next.
 */
#include "self_update/launcher_update.h"

#include <exception>
#include <system_error>
#include <thread>

#include "net/http_client.h"
#include "platform/program_folder.h"
#include "self_update/bring_release.h"
#include "self_update/build_release_url.h"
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
    // A folder without a release counts as sequence 0: any release is then newer, and
    // remove_old_versions finds no complete version older than it.
    const std::uint64_t running = running_release(update.running).value_or(LauncherRelease{}).sequence;
    remove_old_versions(update.versions, running);
    HttpClient http(update.settings.http_timeout, update.settings.ca_file,
                    user_agent(update.settings.public_keys), update.settings.ca_certificates);
    http.stop_on(update.settings.stop.get());
    TakenManifest taken = take_manifest(http, update.settings, nullptr);
    // Read before plan_run takes the manifest over by move; the release keeps its own strings, so
    // it can still be returned at the end.
    const LauncherRelease release = read_launcher_release(taken.manifest);
    check_launcher_release(taken.manifest, release, THIS_PLATFORM, running);
    RunPlan plan = plan_run(std::move(taken));
    bring_release(plan, update.running, update.versions, http, update.settings);
    return release;
}

std::optional<LauncherUpdate> this_launchers_update() {
    if (std::string_view(LAUNCHER_RELEASE_URL).empty())
        return std::nullopt;
    try {
        LauncherUpdate update{SyncSettings{}, program_folder(), versions_folder()};
        update.settings.manifest_urls = {LAUNCHER_RELEASE_URL};
        return update;
    } catch (const std::runtime_error&) {
        return std::nullopt; // nowhere to bring a version to: the installed one goes on as it is
    }
}

std::optional<LauncherRelease> release_ready(const std::filesystem::path& versions, std::uint64_t running) {
    std::optional<LauncherRelease> newest;
    std::error_code error;
    for (const std::filesystem::directory_entry& entry :
         std::filesystem::directory_iterator(versions, error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::optional<LauncherRelease> release = release_in(entry.path());
        // The name must be the sequence exactly as std::to_string writes it, so "012" is passed
        // over. With 10 running and 9, 11 and 13 in the folder, 13 is returned; no listed file is
        // hashed here.
        if (release && release->platform == THIS_PLATFORM && std::to_string(release->sequence) == name &&
            release->sequence > running && (!newest || release->sequence > newest->sequence))
            newest = release;
    }
    return newest;
}

void update_in_background(LauncherUpdate update) {
    std::thread([look = std::move(update)] {
        // An exception leaving a thread's function would end the whole process, so nothing may
        // pass this block. The mark comes before the look, so a failed download does not lose it.
        try {
            // The window of the version that runs has come up: a start may fall back on it from now on.
            if (const std::optional<LauncherRelease> running = running_release(look.running))
                mark_started(look.versions, running->sequence);
            update_launcher(look);
        } catch (const std::exception&) {
            // Nobody waits for the look: the next start looks again.
        }
    }).detach();
}
