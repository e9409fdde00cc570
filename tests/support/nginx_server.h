#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/certificates.h"
#include "support/process.h"
#include "support/temp_dir.h"

// A real nginx serving the folder `root` over HTTPS on 127.0.0.1 and a free port, with a CA made for the
// test, as a distribution server does. Started by the constructor, stopped by the destructor.
class NginxServer {
public:
    static constexpr const char* PROGRAM = "/usr/sbin/nginx";
    static bool available();

    // `server_config`: more directives for the server block (a slower location, say); `listen_options`:
    // more options of its listen line ("http2"); `http_config`: more directives for the http block (a
    // proxy_cache_path, say), where "{dir}" stands for a folder of this server's own.
    explicit NginxServer(const std::filesystem::path& root, const std::string& server_config = "",
                         const std::string& listen_options = "", const std::string& http_config = "");
    ~NginxServer();

    std::string url(const std::string& path) const;
    std::string ca_file() const { return certificates.ca_file.string(); }
    // The decoded paths of the requests answered so far, in order ("/qel/manifest.json").
    std::vector<std::string> requests() const;
    // The protocols the requests came in ("HTTP/2.0") and the number of connections they came on.
    std::set<std::string> protocols() const;
    std::size_t connections() const;
    // Bytes of bodies it has sent so far, every answer together.
    std::uint64_t bytes_sent() const;

private:
    TempDir folder;
    TestCertificates certificates;
    int port = 0;
    std::unique_ptr<BackgroundProcess> process;
};
