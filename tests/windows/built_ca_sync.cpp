// A sync as a program built with its CA runs one under wine: the CA's PEM text in the run's settings, and no
// file of it left on the machine. Usage: built_ca_sync PEM_FILE MANIFEST_URL TARGET_DIR: reads PEM_FILE and
// deletes it, then syncs TARGET_DIR from MANIFEST_URL and prints the run's messages as JSON lines. Exit
// status 0 after a successful run, 1 after a failed one, 2 when PEM_FILE cannot be read or deleted.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "net/http_client.h"
#include "platform/arguments.h"
#include "platform/file.h"
#include "platform/utf8_path.h"
#include "report/json_line.h"
#include "sync/download_thread.h"
#include "sync/progress_queue.h"
#include "sync/settings.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = utf8_arguments(argc, argv);
    if (arguments.size() != 4) {
        std::fputs("usage: built_ca_sync PEM_FILE MANIFEST_URL TARGET_DIR\n", stderr);
        return 2;
    }
    const std::filesystem::path pem_file = path_from_utf8(arguments[1]);
    std::ifstream file(pem_file, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    file.close();
    const std::string pem = text.str();
    std::error_code error;
    if (pem.empty() || !std::filesystem::remove(pem_file, error)) {
        std::fprintf(stderr, "built_ca_sync: cannot read and delete %s\n", arguments[1].c_str());
        return 2;
    }

    SyncSettings settings;
    settings.manifest_urls = {arguments[2]};
    settings.ca_certificates = pem;
    settings.retry_delay = 0;
    http_global_init();
    try {
        create_folder(path_from_utf8(arguments[3]));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "built_ca_sync: %s\n", failure.what());
        return 1;
    }
    const auto queue = std::make_shared<ProgressQueue>();
    DownloadThread(arguments[3], queue, settings).run();
    bool success = false;
    while (const auto message = queue->take()) {
        std::fputs(json_line(*message).c_str(), stdout);
        if (message->kind == MessageKind::done)
            success = message->success;
    }
    return success ? 0 : 1;
}
