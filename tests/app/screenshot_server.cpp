// screenshot_server: a local HTTPS distribution server for scripts/screenshot. It publishes a manifest of
// a few large files and sends them slowly (about 5 MiB/s), so that a sync in the window can be caught
// half-way. Prints the manifest's address and the CA file to trust, one per line, then serves until its
// standard input closes or SERVE_LIMIT has passed.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <poll.h>
#include <unistd.h>

#include "support/published_game.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {

constexpr std::size_t MiB = 1024 * 1024;
constexpr auto SERVE_LIMIT = std::chrono::minutes(5);

struct GameFile {
    std::string path;
    std::size_t size;
};

bool standard_input_closed() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, 0) <= 0)
        return false;
    char byte;
    return ::read(STDIN_FILENO, &byte, 1) <= 0;
}

} // namespace

int main() {
    clear_proxy_variables();
    TestServer server;
    const std::vector<GameFile> files{{"qel.exe", 3 * MiB},
                                      {"Data/textury.pak", 48 * MiB},
                                      {"Data/zvuky.pak", 24 * MiB},
                                      {"Data/mapy/svet.map", 12 * MiB}};
    nlohmann::json entries = nlohmann::json::array();
    unsigned seed = 1;
    for (const GameFile& file : files) {
        std::string content = test_content(file.size, seed++);
        entries.push_back(entry_for(file.path, content));
        Reply slow = Reply::ok(std::move(content));
        slow.trickle_piece = 256 * 1024;
        slow.trickle_delay = std::chrono::milliseconds(50);
        server.script("/files/" + file.path, {slow});
    }
    publish_manifest(server, entries);
    std::cout << server.url(MANIFEST_PATH) << '\n' << server.ca_file() << std::endl;

    const auto end = std::chrono::steady_clock::now() + SERVE_LIMIT;
    while (std::chrono::steady_clock::now() < end && !standard_input_closed())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}
