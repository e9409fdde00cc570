#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// One request as a RawHttpServer received it: its target and its headers (names in lower case).
struct RawRequest {
    std::string target;
    std::map<std::string, std::string> headers;

    std::string header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

// What a RawHttpServer sends back: these bytes exactly (status line, headers, body), or only the first
// `send_only` of them before it closes the connection, as a cut line would.
struct RawReply {
    std::string bytes;
    std::optional<std::size_t> send_only;
};

// A plain-HTTP server on 127.0.0.1 and an ephemeral port that answers every request with what `answer` makes
// of it, one connection at a time, each closed after its answer. For the answers a real server never gives:
// the wrong part of a file, a multipart answer nobody asked for, a file that changes between two requests.
class RawHttpServer {
public:
    explicit RawHttpServer(std::function<RawReply(const RawRequest&)> answer);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    // "http://127.0.0.1:{port}{path}"
    std::string url(const std::string& path) const;
    std::vector<RawRequest> requests() const;

private:
    void serve();

    std::function<RawReply(const RawRequest&)> answer;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<RawRequest> received;
};

// The answer of a server that keeps `body` as a file with the validator `etag` (none when empty), to
// `request`: the whole file (200), or the part a Range header asks for (206 with its Content-Range) when the
// request has one and its If-Range, if any, names `etag`; 416 for a part that starts past the file's end.
RawReply file_answer(const RawRequest& request, const std::string& body, const std::string& etag = "");

// A response of `status` ("200 OK") with `headers` (lines without their CR LF) and `body`; Content-Length and
// "Connection: close" are added.
std::string raw_response(const std::string& status, const std::vector<std::string>& headers,
                         const std::string& body);
