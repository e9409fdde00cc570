#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/certificates.h"
#include "support/temp_dir.h"

namespace httplib {
class SSLServer;
struct Request;
} // namespace httplib

// One answer of the test server, with the faults it can inject.
struct Reply {
    int status = 200;
    std::string body;
    std::string location;                       // with a 3xx status: where the redirection leads
    std::optional<std::size_t> cut_after;       // close the connection after this many body bytes
    std::optional<std::size_t> stall_after;     // after this many body bytes, send nothing more...
    std::chrono::milliseconds stall_for{60000}; // ...for this long (or until the server stops), then close
    std::chrono::milliseconds delay_headers{0}; // wait this long before answering at all
    std::size_t trickle_piece = 0;              // send the body in pieces of this size...
    std::chrono::milliseconds trickle_delay{0}; // ...with this pause between two of them

    static Reply ok(std::string content) { return with_status(200, std::move(content)); }
    static Reply with_status(int code, std::string content = "") {
        Reply reply;
        reply.status = code;
        reply.body = std::move(content);
        return reply;
    }
    // The body in pieces of `piece` bytes, `pause` apart.
    static Reply trickled(std::string content, std::size_t piece, std::chrono::milliseconds pause) {
        Reply reply = ok(std::move(content));
        reply.trickle_piece = piece;
        reply.trickle_delay = pause;
        return reply;
    }
    static Reply redirect(std::string target) {
        Reply reply = with_status(302);
        reply.location = std::move(target);
        return reply;
    }
};

// A request as the server saw it: its raw target (with the query) and the headers a test looks at.
struct SeenRequest {
    std::string target;
    std::string cache_control;
    std::string user_agent;
    std::string authorization;
    std::string range; // "bytes=first-last", or "" for the whole file
};

// An HTTPS server on 127.0.0.1 and an ephemeral port, in this process, with a certificate made for the
// test and signed by a CA of its own (`ca_file`). Paths answer by a script of replies: the n-th request
// of a path gets the n-th reply, the last one repeating. Unknown paths answer 404. It counts requests and
// connections. Stopping ends stalled answers at once.
class TestServer {
public:
    explicit TestServer(CertificateValidity validity = CertificateValidity::valid);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // "https://127.0.0.1:{port}{path}"
    std::string url(const std::string& path) const;
    std::string ca_file() const { return certificates.ca_file.string(); }

    // `path` is the decoded request path, starting with "/".
    void serve(const std::string& path, std::string body) { script(path, {Reply::ok(std::move(body))}); }
    void script(const std::string& path, std::vector<Reply> replies);

    // An outage: from the first request of a path under `prefix` on, for `duration`, every request under
    // `prefix` is answered "503 Service Unavailable", as by a distribution server that is down.
    void go_down(const std::string& prefix, std::chrono::milliseconds duration);

    int requests(const std::string& path) const;
    int total_requests() const;
    int connections() const;
    std::vector<std::string> targets() const; // raw request targets, in order
    std::vector<SeenRequest> seen() const;    // every request, in order

private:
    void answer(const httplib::Request& request, Reply& reply);

    TempDir folder;
    TestCertificates certificates;
    std::unique_ptr<httplib::SSLServer> server;
    int port = 0;
    std::thread listener;
    std::shared_ptr<std::atomic<bool>> stopping;

    mutable std::mutex mutex;
    std::map<std::string, std::vector<Reply>> scripts;
    std::string outage_prefix;
    std::chrono::milliseconds outage_length{0};
    std::optional<std::chrono::steady_clock::time_point> outage_end;
    std::map<std::string, int> request_counts;
    std::vector<SeenRequest> seen_requests;
    std::set<int> remote_ports;
};

// Proxies would take the tests' requests elsewhere: libcurl honours these variables.
void clear_proxy_variables();

// An HTTPS address of `path` on 127.0.0.1 at a port where nothing listens (one taken and given back), so
// that a connection to it is refused.
std::string refusing_url(const std::string& path);
