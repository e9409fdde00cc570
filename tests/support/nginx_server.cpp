/*
 * Starts a real nginx on a loopback port and reads back what it did from its logs. The constructor
 * writes a complete configuration into the server's own temporary folder, starts nginx on it and
 * returns only once the port takes connections. Each served request adds one line to each of three
 * logs, and the query methods read those files afresh on every call, so the object keeps no
 * counters. The same folder holds the certificates, the logs and the temporary files, so it has to
 * outlive the process.
 */
#include "support/nginx_server.h"

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A port that nothing listens on now; nginx takes it a moment later.
int free_port() {
    // Port 0 in the zeroed address makes the kernel choose a free port, and getsockname tells
    // which one. The socket is closed before nginx binds, so another program can take the port in
    // between; the constructor's retries cover that.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(address.sin_port);
}

// A bare TCP connect with no TLS handshake: it shows that nginx is listening, not that it serves
// files.
bool accepts_connections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a `to` that contains `from` isn't replaced
    // again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

bool NginxServer::available() {
    return ::access(PROGRAM, X_OK) == 0;
}

// `certificates` is made from `folder`, so `folder` must stay declared before it. `process` is
// declared last and so is destroyed first, while the folder still exists.
NginxServer::NginxServer(const std::filesystem::path& root, const std::string& server_config,
                         const std::string& listen_options, const std::string& http_config)
    : certificates(make_test_certificates(folder.path())) {
    // Each attempt takes a new port and writes the configuration again, as the port is part of it.
    // `process` stays null until an nginx has answered, which also ends the loop.
    for (int attempt = 0; attempt < 5 && !process; ++attempt) {
        port = free_port();
        const std::string dir = folder.path().string();
        // "daemon off" and "master_process off" keep nginx in the one process that was started, so
        // a signal to that pid reaches the server itself. The temporary paths are set because
        // nginx's built-in ones may lie where a test's user can't write. The three access_log
        // lines all apply to each request.
        write_file(
            folder / "nginx.conf",
            "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + dir +
                "/nginx.pid;\n"
                "error_log " +
                dir +
                "/error.log warn;\nevents { worker_connections 64; }\n"
                "http {\n"
                "  log_format paths escape=none '$uri';\n  access_log " +
                dir +
                "/access.log paths;\n"
                "  log_format detail '$server_protocol $connection';\n  access_log " +
                dir +
                "/detail.log detail;\n"
                "  log_format bytes '$body_bytes_sent';\n  access_log " +
                dir + "/bytes.log bytes;\n" + replace_all(http_config, "{dir}", dir) +
                "\n"
                "  client_body_temp_path " +
                dir + "/body;\n  proxy_temp_path " + dir +
                "/proxy;\n"
                "  fastcgi_temp_path " +
                dir + "/fastcgi;\n  uwsgi_temp_path " + dir +
                "/uwsgi;\n"
                "  scgi_temp_path " +
                dir +
                "/scgi;\n"
                "  default_type application/octet-stream;\n  sendfile on;\n  keepalive_requests 100000;\n"
                "  server {\n    listen 127.0.0.1:" +
                std::to_string(port) + " ssl " + listen_options +
                ";\n"
                "    ssl_certificate " +
                certificates.certificate_file.string() +
                ";\n"
                "    ssl_certificate_key " +
                certificates.key_file.string() +
                ";\n"
                "    root " +
                std::filesystem::absolute(root).string() + ";\n" + server_config + "\n  }\n}\n");
        // "-e" sends errors from before the configuration is read to the same error.log, which the
        // exception below quotes.
        auto started = std::make_unique<BackgroundProcess>(std::vector<std::string>{
            PROGRAM, "-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/error.log"});
        // Up to 500 waits of 10 ms give nginx about 5 seconds. One that ends early, say because
        // its port was taken, stops the wait at once; `started` then goes out of scope, which
        // kills and reaps what is left before the next attempt.
        for (int wait = 0; wait < 500 && started->running(); ++wait) {
            if (accepts_connections(port)) {
                process = std::move(started);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (!process)
        throw std::runtime_error("nginx did not start: " + read_file(folder / "error.log"));
}

NginxServer::~NginxServer() {
    // `process` can't be null here: the constructor throws without one, and then no destructor
    // runs.
    process->stop(SIGTERM);
}

std::string NginxServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port) + path;
}

std::set<std::string> NginxServer::protocols() const {
    std::set<std::string> seen;
    const auto log = folder / "detail.log";
    // A missing log counts as no requests, here and in the other queries.
    if (std::filesystem::exists(log))
        for (const std::string& line : lines_of(read_file(log)))
            seen.insert(line.substr(0, line.find(' ')));
    return seen;
}

// A line of detail.log is "HTTP/2.0 7", protocol and connection number. Requests that share a
// connection repeat its number, so the set's size counts connections: lines ending in 7, 7 and 9
// give 2.
std::size_t NginxServer::connections() const {
    std::set<std::string> seen;
    const auto log = folder / "detail.log";
    if (std::filesystem::exists(log))
        for (const std::string& line : lines_of(read_file(log)))
            seen.insert(line.substr(line.find(' ') + 1));
    return seen.size();
}

// Adds up $body_bytes_sent, which leaves out the response headers.
std::uint64_t NginxServer::bytes_sent() const {
    std::uint64_t bytes = 0;
    const auto log = folder / "bytes.log";
    if (std::filesystem::exists(log))
        for (const std::string& line : lines_of(read_file(log)))
            bytes += std::stoull(line);
    return bytes;
}

std::vector<std::string> NginxServer::requests() const {
    const auto log = folder / "access.log";
    return std::filesystem::exists(log) ? lines_of(read_file(log)) : std::vector<std::string>{};
}
