/*
 * Answers HTTPS GET requests on loopback from scripted replies, with delays, cuts, stalls and
 * trickles put into them. One handler takes every path: answer() records the request and picks its
 * reply under the mutex, then the handler waits and sends without it, so a slow reply blocks
 * neither other requests nor a test reading the counts. The stopping flag is an atomic outside the
 * mutex, polled by the waits, so that the destructor can end them before it joins the listening
 * thread.
 */
#include "support/test_server.h"

#include <cstdlib>
#include <stdexcept>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Sleeps up to `duration`, waking early when the server stops; false when it stopped.
bool pause_unless_stopping(const std::atomic<bool>& stopping, std::chrono::milliseconds duration) {
    // The 5 ms steps bound how late a stop is noticed; a zero duration skips the loop and only
    // reads the flag.
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        if (stopping)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stopping;
}

} // namespace

// Changes the environment of the whole process, so no other thread may be reading it meanwhile.
void clear_proxy_variables() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
        ::unsetenv(name);
}

// The certificates are written into `folder` and the server loads them from there, so the members
// must keep their declared order.
TestServer::TestServer(CertificateValidity validity)
    : certificates(make_test_certificates(folder.path(), validity)),
      server(std::make_unique<httplib::SSLServer>(certificates.certificate_file.c_str(),
                                                  certificates.key_file.c_str())),
      stopping(std::make_shared<std::atomic<bool>>(false)) {
    if (!server->is_valid())
        throw std::runtime_error("test server: TLS set-up failed");
    // Without TCP_NODELAY every small answer waits for the peer's delayed acknowledgement (about 45 ms).
    server->set_tcp_nodelay(true);
    // High enough that the server does not close a kept-alive connection for its request count,
    // which would raise connections().
    server->set_keep_alive_max_count(100000);
    server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        Reply reply;
        answer(request, reply);
        if (!pause_unless_stopping(*stopping, reply.delay_headers))
            return;
        // A 200 is left to cpp-httplib, which makes it a 206 with the part a Range header asks for, as a real
        // server does; set by hand, it would send the part under 200.
        if (reply.status != 200)
            response.status = reply.status;
        if (!reply.location.empty())
            response.set_header("Location", reply.location);
        const bool streamed = reply.cut_after || reply.stall_after || reply.trickle_piece > 0;
        if (!streamed) {
            response.set_content(reply.body, "application/octet-stream");
            return;
        }
        // The provider runs after this handler has returned, so it holds its own copies of the
        // reply and of the flag's pointer.
        auto stop = stopping;
        response.set_content_provider(
            reply.body.size(), "application/octet-stream",
            [reply, stop](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // The full body size is announced whatever the fault: with 1000 bytes and
                // `cut_after` 300, the client is promised 1000 and gets 300.
                std::size_t end = reply.body.size();
                if (reply.cut_after)
                    end = std::min(end, *reply.cut_after);
                if (reply.stall_after)
                    end = std::min(end, *reply.stall_after);
                while (offset < end) {
                    std::size_t piece = end - offset;
                    if (reply.trickle_piece > 0) {
                        piece = std::min(piece, reply.trickle_piece);
                        // The pause falls between pieces only: 1000 bytes in pieces of 100 take
                        // ten writes and nine pauses.
                        if (offset > 0 && !pause_unless_stopping(*stop, reply.trickle_delay))
                            return false;
                    }
                    if (!sink.write(reply.body.data() + offset, piece))
                        return false;
                    offset += piece;
                }
                if (offset == reply.body.size())
                    return true;
                // When both faults are set, the cut wins and there is no stall.
                if (reply.stall_after && !reply.cut_after)
                    pause_unless_stopping(*stop, reply.stall_for);
                return false; // closes the connection in the middle of the body
            });
    });
    // Binding comes before the thread starts, so that url() has the port once the constructor
    // returns.
    port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0)
        throw std::runtime_error("test server: cannot bind");
    listener = std::thread([this] { server->listen_after_bind(); });
    // Waits for the accept loop, since stop() has no effect on a server that is not yet running.
    while (!server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
    *stopping = true;
    // The flag is already set here: join() waits for running handlers too, and a stalled one would
    // otherwise hold it for its whole `stall_for`.
    server->stop();
    listener.join();
}

std::string TestServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port) + path;
}

void TestServer::script(const std::string& path, std::vector<Reply> replies) {
    std::lock_guard lock(mutex);
    scripts[path] = std::move(replies);
    // A path scripted again starts from its first reply, and requests() counts from zero.
    request_counts[path] = 0;
}

void TestServer::go_down(const std::string& prefix, std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex);
    outage_prefix = prefix;
    outage_length = duration;
    outage_end.reset();
}

void TestServer::answer(const httplib::Request& request, Reply& reply) {
    const std::string& path = request.path;
    std::lock_guard lock(mutex);
    seen_requests.push_back({request.target, request.get_header_value("Cache-Control"),
                             request.get_header_value("User-Agent"),
                             request.get_header_value("Authorization"), request.get_header_value("Range")});
    remote_ports.insert(request.remote_port);
    // Counted before the outage check, so requests refused with 503 use up replies as well: after
    // two of them, the third request gets the third reply.
    const int index = request_counts[path]++;
    if (!outage_prefix.empty() && path.starts_with(outage_prefix)) {
        const auto now = std::chrono::steady_clock::now();
        if (!outage_end)
            outage_end = now + outage_length;
        if (now < *outage_end) {
            reply = Reply::with_status(503, "down");
            return;
        }
    }
    const auto script = scripts.find(path);
    if (script == scripts.end() || script->second.empty()) {
        reply = Reply::with_status(404, "not found");
        return;
    }
    // The index is held at the last reply: with three replies, the sixth request has index 5 and
    // gets index 2. The check above keeps size() - 1 from wrapping on an empty script.
    reply = script->second[std::min<std::size_t>(index, script->second.size() - 1)];
}

int TestServer::requests(const std::string& path) const {
    std::lock_guard lock(mutex);
    const auto count = request_counts.find(path);
    return count == request_counts.end() ? 0 : count->second;
}

int TestServer::total_requests() const {
    std::lock_guard lock(mutex);
    return static_cast<int>(seen_requests.size());
}

// Counts distinct client ports among the requests seen, so a reused connection counts once and one
// that sent no request is not counted.
int TestServer::connections() const {
    std::lock_guard lock(mutex);
    return static_cast<int>(remote_ports.size());
}

std::vector<std::string> TestServer::targets() const {
    std::lock_guard lock(mutex);
    std::vector<std::string> targets;
    for (const SeenRequest& request : seen_requests)
        targets.push_back(request.target);
    return targets;
}

std::vector<SeenRequest> TestServer::seen() const {
    std::lock_guard lock(mutex);
    return seen_requests;
}

std::string refusing_url(const std::string& path) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket < 0)
        throw std::runtime_error("socket failed");
    // Port 0 lets the system choose a free port, which getsockname then reads back; listen() is
    // not called on it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(socket);
    if (!bound)
        throw std::runtime_error("no loopback port to give back");
    return "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + path;
}
