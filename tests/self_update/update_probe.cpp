// For the tests that kill the launcher's own update at random moments:
//   update_probe MANIFEST_URL CA_FILE PUBLIC_KEY RUNNING_FOLDER VERSIONS_FOLDER
// makes one look, as the window makes it in the background, and exits 0 when a release is ready for the
// next start, 1 with the reason otherwise;
//   update_probe which INSTALLED_FOLDER VERSIONS_FOLDER
// prints the sequence of the version a start runs (0: none), as qel_start chooses it.

#include <cstdio>
#include <exception>
#include <string_view>

#include <curl/curl.h>

#include "platform/utf8_path.h"
#include "self_update/launcher_update.h"
#include "self_update/version_folders.h"

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "which") {
        const std::optional<LauncherVersion> version =
            version_to_start(path_from_utf8(argv[2]), path_from_utf8(argv[3]), THIS_PLATFORM);
        std::printf("%llu\n", static_cast<unsigned long long>(version ? version->release.sequence : 0));
        return 0;
    }
    if (argc != 6) {
        std::fputs("usage: update_probe MANIFEST_URL CA_FILE PUBLIC_KEY RUNNING_FOLDER VERSIONS_FOLDER\n",
                   stderr);
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    LauncherUpdate update;
    update.settings.manifest_urls = {argv[1]};
    update.settings.ca_file = argv[2];
    update.settings.public_keys = {argv[3]};
    update.settings.retry_delay = 0;
    update.settings.http_timeout = 5;
    update.running = path_from_utf8(argv[4]);
    update.versions = path_from_utf8(argv[5]);
    try {
        const std::optional<LauncherRelease> ready = update_launcher(update);
        std::printf("%llu\n", static_cast<unsigned long long>(ready ? ready->sequence : 0));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
