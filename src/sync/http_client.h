#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

typedef void CURL;

// libcurl's global set-up; call once at program start, before any other thread exists.
void http_global_init();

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

    // The whole body of `url`.
    std::string get(const std::string& url);

    // Streams the body of `url`: `on_begin` runs once when a successful response has begun (also for an
    // empty body), then `on_piece` gets the body in pieces of exactly `piece_size` bytes, the last one
    // shorter. An exception thrown by either ends the request and comes out of this call.
    void get(const std::string& url, std::size_t piece_size, const std::function<void()>& on_begin,
             const std::function<void(std::span<const char>)>& on_piece);

private:
    struct CurlDeleter {
        void operator()(CURL* handle) const;
    };

    std::unique_ptr<CURL, CurlDeleter> curl;
    std::unique_ptr<char[]> error_buffer; // owned apart from the client so that moving keeps it in place
    double timeout;
    std::string ca_file;
};
