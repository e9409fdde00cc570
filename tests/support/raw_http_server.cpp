/*
 * Serves plain HTTP on a loopback port with replies given byte for byte by a test's own function,
 * so a test can send broken or cut-off answers. One background thread takes connections one after
 * another: it reads a request head, records it, asks the function for a reply, sends it and
 * closes. The recorded requests are shared with the test's thread under a mutex. The free
 * functions at the end build ordinary replies, including answers to range requests, for such a
 * function to return.
 */
#include "support/raw_http_server.h"

#include <cctype>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string lower(std::string text) {
    // The cast matters: tolower is undefined for negative values, which a plain char above 127 can
    // have.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

RawRequest parse_head(const std::string& head) {
    RawRequest request;
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const std::size_t space = first.find(' ');
    // The target lies between the first and the last space: "GET /a HTTP/1.1" gives "/a".
    request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
    // `line_end` is at the line break before the next header. The blank line that ends the head
    // has no colon and is skipped.
    while (line_end != std::string::npos && line_end + 2 < head.size()) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string line = head.substr(start, line_end - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // Names are stored in lower case, so lookups such as "range" work however the client wrote
        // them. A repeated header replaces the earlier value.
        request.headers[lower(line.substr(0, colon))] = value;
    }
    return request;
}

} // namespace

// `answer_with` is called on the server's thread, so state it shares with the test needs its own
// protection.
RawHttpServer::RawHttpServer(std::function<RawReply(const RawRequest&)> answer_with)
    : answer(std::move(answer_with)) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 lets the kernel choose a free port, which getsockname then reports.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("raw test server: cannot listen");
    port = ntohs(address.sin_port);
    // Started last, as the thread uses the listener at once.
    thread = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() {
    // The order matters: the thread sees the flag after at most one 50 ms poll when idle, or after
    // finishing its current connection, and the listener may be closed only when the thread no
    // longer uses it.
    stopping = true;
    thread.join();
    ::close(listener);
}

std::string RawHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

std::vector<RawRequest> RawHttpServer::requests() const {
    std::lock_guard lock(mutex);
    return received;
}

void RawHttpServer::serve() {
    while (!stopping) {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        std::string head;
        char buffer[4096];
        // The head may arrive in several pieces, so reading goes on until the blank line. A client
        // that closes earlier is neither recorded nor answered.
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
            if (count <= 0)
                break;
            head.append(buffer, static_cast<std::size_t>(count));
        }
        if (head.find("\r\n\r\n") != std::string::npos) {
            const RawRequest request = parse_head(head);
            {
                // Recorded before the reply goes out, so a client that has its answer will find
                // its request in requests(). The lock ends before `answer` runs, so that function
                // may call requests() itself.
                std::lock_guard lock(mutex);
                received.push_back(request);
            }
            const RawReply reply = answer(request);
            // `send_only` cuts the reply short: 40 of 100 bytes go out and then the connection
            // closes, as in a broken download. A value above the reply's size changes nothing.
            const std::size_t length =
                std::min(reply.bytes.size(), reply.send_only.value_or(reply.bytes.size()));
            std::size_t sent = 0;
            while (sent < length) {
                // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client
                // that has gone away into an error return, where SIGPIPE would end the whole test
                // program.
                const ssize_t count =
                    ::send(connection, reply.bytes.data() + sent, length - sent, MSG_NOSIGNAL);
                if (count <= 0)
                    break;
                sent += static_cast<std::size_t>(count);
            }
        }
        ::shutdown(connection, SHUT_RDWR);
        ::close(connection);
    }
}

std::string raw_response(const std::string& status, const std::vector<std::string>& headers,
                         const std::string& body) {
    std::string response = "HTTP/1.1 " + status + "\r\n";
    for (const std::string& header : headers)
        response += header + "\r\n";
    // The length is that of the full body, so a reply cut by `send_only` announces more than
    // arrives and the client can notice.
    return response + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

RawReply file_answer(const RawRequest& request, const std::string& body, const std::string& etag) {
    std::vector<std::string> headers;
    if (!etag.empty())
        headers.push_back("ETag: " + etag);
    const std::string range = request.header("range");
    const std::string if_range = request.header("if-range");
    // If-Range makes the range conditional: with a different ETag the file has changed, and the
    // client gets the whole body with status 200 instead of a piece that wouldn't fit its old
    // part.
    if (range.starts_with("bytes=") && (if_range.empty() || if_range == etag)) {
        const std::size_t dash = range.find('-');
        const std::size_t first = std::stoull(range.substr(6, dash - 6));
        // A client that already has all 10 bytes of a file and asks for "bytes=10-" ends here, as
        // does any range of an empty body.
        if (first >= body.size()) // nothing of the file from there on, as nginx answers it
            return {raw_response("416 Range Not Satisfiable",
                                 {"Content-Range: bytes */" + std::to_string(body.size())}, ""),
                    std::nullopt};
        // Both ends are inclusive. For a body of 10 bytes, "bytes=4-" has no end and gives 4 to 9,
        // six bytes; "bytes=4-6" gives three.
        const std::size_t last =
            dash + 1 < range.size() ? std::stoull(range.substr(dash + 1)) : body.size() - 1;
        headers.push_back("Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                          std::to_string(body.size()));
        return {raw_response("206 Partial Content", headers, body.substr(first, last - first + 1)),
                std::nullopt};
    }
    return {raw_response("200 OK", headers, body), std::nullopt};
}
