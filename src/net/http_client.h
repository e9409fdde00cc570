#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "net/rate_limit.h"
#include "net/stop_signal.h"

typedef void CURLM;

// libcurl's global set-up; call once at program start, before any other thread exists.
void http_global_init();

// What a server answered besides the body: the status and the headers a download goes on by.
struct HttpAnswer {
    long status = 0;
    std::string etag;          // the file's strong or weak validator ("W/..."), as sent
    std::string last_modified; // the file's date, as sent
    std::string content_range; // of a 206: "bytes 100-199/1000"
    std::string content_type;
};

// A part of a file: bytes `first` to `last` (both counted; no value: to the file's end). With `if_range` (an
// ETag or a date the server sent for the file before), the server sends the whole file when the file is no
// longer that one.
struct ByteRange {
    std::uint64_t first = 0;
    std::optional<std::uint64_t> last;
    std::string if_range;
};

// One GET: the address, the most of its body that is taken, and what it asks for besides.
struct HttpRequest {
    HttpRequest(std::string address, std::uint64_t most = std::numeric_limits<std::uint64_t>::max(),
                std::optional<ByteRange> part = std::nullopt, bool past_every_cache = false)
        : url(std::move(address)), max_body(most), range(std::move(part)), past_caches(past_every_cache) {}

    std::string url;
    std::uint64_t max_body;
    std::optional<ByteRange> range; // none: the whole body
    // "Cache-Control: no-cache": a cache between the launcher and the origin must ask the origin again. The
    // caller gives such a request an address no cache holds, too.
    bool past_caches;
};

// A body that went past the limit its request set; the request stops as soon as the excess arrives.
class BodyTooLong : public std::runtime_error {
public:
    explicit BodyTooLong(std::uint64_t limit);
};

// A response whose status is not 2xx. A 404 names the address the server does not have.
class HttpStatusError : public std::runtime_error {
public:
    HttpStatusError(long status, const std::string& url);
    long status() const { return code; }

private:
    long code;
};

// No connection to the server: its name did not resolve, or it refused or did not take the connection.
class ConnectionFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `text` with the user-info of every address in it (the "player:secret" of "http://player:secret@host/")
// replaced by "***", for every message a player or an operator may see and pass on. The requests themselves
// keep the credentials.
std::string without_user_info(std::string_view text);

// `url` with `token` added to its query: a new object for every cache between the launcher and the server,
// which a server of static files serves as it serves `url`.
std::string past_caches_url(const std::string& url, const std::string& token);

// What went wrong in a transfer, as far as it tells a player what to do about it.
enum class NetworkFailure {
    name_not_found,      // the server's name did not resolve: no network, or no name server
    no_connection,       // nothing took the connection (refused, unreachable)
    timed_out,           // the server did not answer, or nothing arrived, within the time-out
    cut,                 // the connection went away during the transfer
    certificate_refused, // the server's certificate is not trusted, has expired or names another server
    tls_failed,          // the secure connection could not be set up for another reason
    other,
};

// The kind of failure of libcurl's result code `curl_code` (a CURLcode).
NetworkFailure network_failure_of(int curl_code);

// The text of a failed transfer: a Czech sentence that says what happened and what to do, then (but after
// a time-out, mostly the client's own rule) libcurl's code in brackets, with libcurl's own text only where
// the sentence cannot say what went wrong (an unusual TLS failure, the rest). `timeout`: the seconds a
// time-out waited.
std::string network_failure_text(int curl_code, const std::string& library_text, double timeout);

// An HTTPS/HTTP GET client with many requests in flight: on one HTTP/2 connection, or on up to
// MAX_CONNECTIONS HTTP/1.1 ones. Certificates are always verified; redirections are followed to http and
// https only. `timeout` limits every wait for the server (connecting, or a stretch without data; the
// caller's own time is no wait), and an answer that brings less than 1 KiB/s over `timeout` seconds of
// waiting (its share of that, when several are answered at once) fails too. A status other than 2xx is a
// failure; every failure throws std::runtime_error with a readable text. One client serves one thread.
class HttpClient {
public:
    static constexpr long MAX_REDIRECTS = 20;
    static constexpr long MAX_CONNECTIONS = 8;
    static constexpr std::uint64_t NO_LIMIT = std::numeric_limits<std::uint64_t>::max();

    // `wait_limit`: seconds of the time-out. `ca_file`: a PEM file of CA certificates trusted instead of the
    // system's store; "" for none. `user_agent`: what every request calls the client. `ca_text`: CA
    // certificates as PEM text, trusted instead of the store when no `ca_file` is named (those a program was
    // built with, which need no file on the machine it runs on); "" for none.
    HttpClient(double wait_limit, std::string ca_file, std::string user_agent, std::string ca_text = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The whole body; throws BodyTooLong when it is longer than the request's `max_body`.
    std::string get(const HttpRequest& request);

    // Streams the body: `on_begin` runs once when a successful response has begun (also for an empty body)
    // and gets the answer, then `on_piece` gets the body in pieces of exactly `piece_size` bytes, the last
    // one shorter. A body longer than `max_body` throws BodyTooLong before its excess is handed on. An
    // exception thrown by either callback ends the request and comes out of this call. Fetches in flight
    // move on meanwhile.
    void get(const HttpRequest& request, std::size_t piece_size,
             const std::function<void(const HttpAnswer&)>& on_begin,
             const std::function<void(std::span<const char>)>& on_piece);

    // A body fetched into memory while the client goes on with other work; it moves on whenever the client
    // waits for something.
    class Fetch;
    std::shared_ptr<Fetch> fetch(const HttpRequest& request);
    // Waits until `fetch` has ended, while every other request moves on too.
    void wait_for(const Fetch& fetch);
    // Lets the requests in flight move on for up to `seconds`; returns earlier when one of them ends.
    void drive(double seconds);

    // Ends every request in flight with Stopped, within a poll of the network, once `signal` requests it.
    void stop_on(const StopSignal* signal) { stop_signal = signal; }

    // Caps the bytes per second that all the requests receive together, headers and bodies (RateLimit); 0:
    // no cap. A request the cap holds back waits for the client, not for the server: while the cap holds
    // any request back, no request's time counts towards the time-out or the floor of speed (on a
    // connection that carries several, one held back holds the others back too).
    void limit_rate(std::uint64_t bytes_per_second);

    // Runs `hook` whenever the client has waited for the network, so that its caller can start more
    // requests while it waits for one; an empty hook: none.
    void between_rounds(std::function<void()> hook) { round_hook = std::move(hook); }

    // Requests started and not yet ended.
    std::size_t in_flight() const;
    // True once a server has answered over HTTP/2, where every request shares one connection.
    bool multiplexing() const { return http2_seen; }
    // True when the request that ended last failed: until one succeeds again, the server is away or refuses.
    bool failing() const { return last_failed; }
    // Bytes of bodies received so far, by every request, failed ones included.
    std::uint64_t body_bytes() const { return received_bytes; }

    struct Request; // one transfer, shared with libcurl's callbacks

private:
    std::shared_ptr<Request> start(const HttpRequest& request);
    // Runs libcurl until `finished` is true; ends requests that waited longer than the time-out.
    void run_until(const std::function<bool()>& finished);
    // Sends a request again on a new connection, its connection having gone away before it was answered.
    void restart(Request& request);
    void end(Request& request, int result);
    // Ends a request without an outcome, its fetch having been let go.
    void cancel(Request& request);
    // The failure a finished request ended with, or none.
    std::exception_ptr outcome(Request& request, int result);

    // The cap on the rate: whether a body's next bytes must wait (the request is then held back until the
    // budget allows), the requests held back let go, and how long a wait for the network may last meanwhile.
    void count_for_rate(std::size_t bytes);
    bool held_by_rate(Request& request);
    void let_go_held();
    int poll_milliseconds();

    struct MultiDeleter {
        void operator()(CURLM* handle) const;
    };

    std::unique_ptr<CURLM, MultiDeleter> multi;
    std::vector<std::shared_ptr<Request>> running;
    std::function<void()> round_hook;
    const StopSignal* stop_signal = nullptr;
    double timeout;
    std::string ca_file;
    std::string ca_text;
    std::string agent;
    bool http2_seen = false;
    bool last_failed = false;
    std::uint64_t received_bytes = 0;
    double seconds_in_callbacks = 0; // of the current round, not waited for the server
    std::optional<RateLimit> rate_limit;
    bool rate_held = false;      // the cap held a request back in the current round, or before it
    std::size_t let_go_from = 0; // where the next round starts letting go of held requests
};

// A request of HttpClient::fetch: what has arrived, and how it ended.
class HttpClient::Fetch {
public:
    // A fetch let go before it finished is cancelled: nobody waits for its bytes.
    ~Fetch();
    Fetch(const Fetch&) = delete;
    Fetch& operator=(const Fetch&) = delete;

    // True once it has finished well.
    bool succeeded() const;
    // Bytes of the body that have arrived (all of them once it has finished well).
    std::uint64_t received() const;
    // The body of a fetch that has finished well; throws the failure of one that has not.
    const std::string& body() const;
    // What the server answered, once the answer has begun (also when the body then failed).
    const HttpAnswer& answer() const;

private:
    friend class HttpClient;
    explicit Fetch(std::shared_ptr<Request> transfer) : request(std::move(transfer)) {}
    std::shared_ptr<Request> request;
};
