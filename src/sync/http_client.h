#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

typedef void CURL;

// libcurl's global set-up; call once at program start, before any other thread exists.
void http_global_init();

// A body that went past the limit its request set; the request stops as soon as the excess arrives.
class BodyTooLong : public std::runtime_error {
public:
    explicit BodyTooLong(std::uint64_t limit);
};

// The text of a failed transfer: for the failures a player can do something about (no network, a server
// that cannot be reached, a certificate that is not trusted or has expired, a connection cut) a Czech
// sentence that says so, followed by libcurl's own text in brackets for support; otherwise libcurl's text.
std::string network_failure_text(int curl_code, const std::string& library_text);

// A plain HTTPS/HTTP GET client over one libcurl handle, so that consecutive requests reuse the connection.
// The server's certificate is always verified. Redirections are followed to http and https addresses only,
// at most MAX_REDIRECTS of them. `timeout` (seconds) limits every wait for the server: the connection,
// the TLS handshake and any stretch in which no data arrives. Any status other than 2xx is a failure.
// Every failure throws std::runtime_error with a readable text. One client serves one thread.
class HttpClient {
public:
    static constexpr long MAX_REDIRECTS = 20;

    // `wait_limit`: seconds of the time-out. `ca_certificates`: a PEM file of CA certificates trusted instead
    // of the system's store; "" for the store.
    HttpClient(double wait_limit, std::string ca_certificates);

    static constexpr std::uint64_t NO_LIMIT = std::numeric_limits<std::uint64_t>::max();

    // The whole body of `url`; throws BodyTooLong when it is longer than `max_body` bytes.
    std::string get(const std::string& url, std::uint64_t max_body = NO_LIMIT);

    // Streams the body of `url`: `on_begin` runs once when a successful response has begun (also for an
    // empty body), then `on_piece` gets the body in pieces of exactly `piece_size` bytes, the last one
    // shorter. A body longer than `max_body` bytes throws BodyTooLong before its excess is handed on. An
    // exception thrown by either callback ends the request and comes out of this call.
    void get(const std::string& url, std::size_t piece_size, const std::function<void()>& on_begin,
             const std::function<void(std::span<const char>)>& on_piece, std::uint64_t max_body = NO_LIMIT);

private:
    struct CurlDeleter {
        void operator()(CURL* handle) const;
    };

    std::unique_ptr<CURL, CurlDeleter> curl;
    std::unique_ptr<char[]> error_buffer; // owned apart from the client so that moving keeps it in place
    double timeout;
    std::string ca_file;
};
