#include "net/http_client.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>

#include <curl/curl.h>

namespace {

using Clock = std::chrono::steady_clock;

// Bigger reads than libcurl's default 16 KiB mean fewer callbacks on fast links; only a streamed body gets
// them, so that many fetches in flight keep small buffers.
constexpr long STREAM_BUFFER_SIZE = 256L * 1024;
// Longest sleep in one wait for the network, so that the stall rule is applied at least this often.
constexpr int POLL_MILLISECONDS = 100;
// The floor of speed: an answer that brings less than this on average over a stretch of the time-out fails as
// a stall does, so that a server that trickles a few bytes at a time cannot hold a download for hours. The
// requests that are being answered at once share it, as they share the player's line.
constexpr double MIN_BYTES_PER_SECOND = 1024;
// How often a request whose connection went away before any of its answer arrived is sent again, on a new
// connection, before that counts as its failure. A server that closes a connection after some requests
// (HTTP/2 GOAWAY, a keep-alive limit) refuses the streams it has not begun: a normal server, not a fault.
constexpr int MAX_RESTARTS = 3;

// The failures of a connection that went away under a request, rather than of the request itself.
bool connection_went_away(int result) {
    return result == CURLE_SEND_ERROR || result == CURLE_RECV_ERROR || result == CURLE_GOT_NOTHING ||
           result == CURLE_HTTP2 || result == CURLE_HTTP2_STREAM;
}

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

std::string status_text(long status) {
    return "Server odpověděl stavem HTTP " + std::to_string(status);
}

std::string seconds_text(double seconds) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, seconds).ptr;
    return std::string(text, end);
}

std::string too_slow_text(double seconds) {
    return "Server posílá data příliš pomalu (méně než " + seconds_text(MIN_BYTES_PER_SECOND / 1024) +
           " KiB/s po dobu " + seconds_text(seconds) + " s)";
}

std::string setup_failure_text(const char* library_text) {
    return std::string("Nelze připravit spojení (libcurl: ") + library_text + ")";
}

// Every option is checked: an option this libcurl does not know, or a value it refuses, would otherwise
// leave a request that silently does something else (no certificate file, no time-out).
template <typename Value> void set_option(CURL* easy, CURLoption option, Value value) {
    if (const CURLcode code = curl_easy_setopt(easy, option, value); code != CURLE_OK)
        throw std::runtime_error(setup_failure_text(curl_easy_strerror(code)));
}

template <typename Value> void set_option(CURLM* multi, CURLMoption option, Value value) {
    if (const CURLMcode code = curl_multi_setopt(multi, option, value); code != CURLM_OK)
        throw std::runtime_error(setup_failure_text(curl_multi_strerror(code)));
}

template <typename Value> Value query(CURL* easy, CURLINFO info) {
    Value value{};
    if (const CURLcode code = curl_easy_getinfo(easy, info, &value); code != CURLE_OK)
        throw std::runtime_error(std::string("libcurl: ") + curl_easy_strerror(code));
    return value;
}

void check(CURLMcode code) {
    if (code != CURLM_OK)
        throw std::runtime_error(std::string("libcurl: ") + curl_multi_strerror(code));
}

long response_status(CURL* easy) {
    return query<long>(easy, CURLINFO_RESPONSE_CODE);
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double clock_seconds() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The value of the header line `line` when it is the header `name` (case ignored), without the blanks and
// the line end around it.
std::optional<std::string> header_value(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':' ||
        !std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
        return std::nullopt;
    std::string_view value = line.substr(name.size() + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
    return std::string(value);
}

} // namespace

struct HttpClient::Request {
    HttpClient* client = nullptr;
    std::string url;
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    char error_buffer[CURL_ERROR_SIZE] = {};
    HttpAnswer answer; // of the last response (a redirection's is replaced by the next one's)
    std::uint64_t max_body = NO_LIMIT;
    std::uint64_t received = 0;
    bool connected = false; // the request has gone out; from now on the client waits for the server
    bool active = false;    // something of it arrived in the current round
    bool held = false;      // held back by the client's cap on the rate, its bytes waiting in libcurl
    double waited = 0;      // seconds waited without anything arriving
    // The speed of the answer, measured from its first byte in stretches of the time-out: the seconds of the
    // current stretch, the bytes it brought and the bytes its share of the floor asks for.
    bool answering = false;
    double stretch_seconds = 0;
    std::uint64_t stretch_bytes = 0;
    double stretch_due = 0;
    bool begun = false;
    bool done = false;
    int restarts = 0;
    // A streamed body: gathered into pieces and handed on.
    std::size_t piece_size = 0;
    std::vector<char> piece;
    const std::function<void(const HttpAnswer&)>* on_begin = nullptr;
    const std::function<void(std::span<const char>)>* on_piece = nullptr;
    // A fetched body.
    std::string body;
    // An exception cannot cross libcurl's C frames: a callback keeps it here and the request ends with it.
    std::exception_ptr failure;

    // Runs a callback of the caller's; its time is the caller's, not a wait for the server.
    template <typename Function> void on_callers_time(Function&& function) {
        const auto start = Clock::now();
        function();
        client->seconds_in_callbacks += seconds_since(start);
    }

    void take(std::span<const char> data) {
        if (!begun) {
            answer.status = response_status(easy.get());
            if (!is_success(answer.status))
                throw HttpStatusError(answer.status, url);
            begun = true;
            if (on_begin)
                on_callers_time([this] { (*on_begin)(answer); });
        }
        if (data.size() > max_body - received)
            throw BodyTooLong(max_body);
        received += data.size();
        client->received_bytes += data.size();
        if (!on_piece) {
            body.append(data.data(), data.size());
            return;
        }
        while (!data.empty()) {
            const std::span<const char> part = data.first(std::min(data.size(), piece_size - piece.size()));
            piece.insert(piece.end(), part.begin(), part.end());
            data = data.subspan(part.size());
            if (piece.size() == piece_size) {
                on_callers_time([this] { (*on_piece)(piece); });
                piece.clear();
            }
        }
    }

    // Called once the connection stands (a new or a reused one), before the request goes out: the wait for
    // the answer is a step of its own, with the whole time-out, however long the connection took.
    static int on_connected(void* user, char*, char*, int, int) {
        auto& request = *static_cast<Request*>(user);
        request.connected = true;
        request.active = true;
        request.start_measuring(false);
        return CURL_PREREQFUNC_OK;
    }

    // The speed is measured from the first byte of an answer on; a redirection's next request starts anew.
    void start_measuring(bool answer_begun) {
        answering = answer_begun;
        stretch_seconds = 0;
        stretch_bytes = 0;
        stretch_due = 0;
    }

    void arrived(std::size_t bytes) {
        client->count_for_rate(bytes);
        active = true;
        if (!answering)
            start_measuring(true);
        stretch_bytes += bytes;
    }

    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        auto& request = *static_cast<Request*>(user);
        request.arrived(size * count);
        const std::string_view line(data, size * count);
        if (line.starts_with("HTTP/"))
            request.answer = {}; // a new response: of a redirection, or the one that counts
        else if (auto etag = header_value(line, "ETag"))
            request.answer.etag = std::move(*etag);
        else if (auto date = header_value(line, "Last-Modified"))
            request.answer.last_modified = std::move(*date);
        else if (auto range = header_value(line, "Content-Range"))
            request.answer.content_range = std::move(*range);
        else if (auto type = header_value(line, "Content-Type"))
            request.answer.content_type = std::move(*type);
        return size * count;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto& request = *static_cast<Request*>(user);
        if (request.client->held_by_rate(request))
            return CURL_WRITEFUNC_PAUSE; // libcurl keeps the bytes and hands them on once let go
        request.arrived(size * count);
        try {
            request.take({data, size * count});
        } catch (...) {
            request.failure = std::current_exception();
            return 0; // any count other than the length given makes libcurl stop with a write error
        }
        return size * count;
    }
};

HttpStatusError::HttpStatusError(long status, const std::string& url)
    : std::runtime_error(status == 404 ? "Server nemá soubor " + without_user_info(url) + " (HTTP 404)"
                                       : status_text(status)),
      code(status) {}

BodyTooLong::BodyTooLong(std::uint64_t limit)
    : std::runtime_error("Server poslal delší odpověď, než se čekalo (víc než " + std::to_string(limit) +
                         " B)") {}

NetworkFailure network_failure_of(int curl_code) {
    static constexpr struct {
        CURLcode code;
        NetworkFailure kind;
    } KINDS[] = {
        {CURLE_COULDNT_RESOLVE_HOST, NetworkFailure::name_not_found},
        {CURLE_COULDNT_RESOLVE_PROXY, NetworkFailure::name_not_found},
        {CURLE_COULDNT_CONNECT, NetworkFailure::no_connection},
        {CURLE_OPERATION_TIMEDOUT, NetworkFailure::timed_out},
        {CURLE_PARTIAL_FILE, NetworkFailure::cut},
        {CURLE_RECV_ERROR, NetworkFailure::cut},
        {CURLE_SEND_ERROR, NetworkFailure::cut},
        {CURLE_GOT_NOTHING, NetworkFailure::cut},
        {CURLE_HTTP2, NetworkFailure::cut},
        {CURLE_HTTP2_STREAM, NetworkFailure::cut},
        {CURLE_PEER_FAILED_VERIFICATION, NetworkFailure::certificate_refused},
        {CURLE_SSL_ISSUER_ERROR, NetworkFailure::certificate_refused},
        {CURLE_SSL_PINNEDPUBKEYNOTMATCH, NetworkFailure::certificate_refused},
        {CURLE_SSL_CONNECT_ERROR, NetworkFailure::tls_failed},
        {CURLE_SSL_CIPHER, NetworkFailure::tls_failed},
        {CURLE_SSL_CERTPROBLEM, NetworkFailure::tls_failed},
        {CURLE_SSL_CLIENTCERT, NetworkFailure::tls_failed},
        {CURLE_SSL_CACERT_BADFILE, NetworkFailure::tls_failed},
        {CURLE_SSL_CRL_BADFILE, NetworkFailure::tls_failed},
        {CURLE_SSL_SHUTDOWN_FAILED, NetworkFailure::tls_failed},
        {CURLE_SSL_ENGINE_INITFAILED, NetworkFailure::tls_failed},
        {CURLE_USE_SSL_FAILED, NetworkFailure::tls_failed},
    };
    for (const auto& entry : KINDS)
        if (entry.code == curl_code)
            return entry.kind;
    return NetworkFailure::other;
}

std::string network_failure_text(int curl_code, const std::string& library_text, double timeout) {
    const std::string code = "chyba libcurl " + std::to_string(curl_code);
    // libcurl's own words only where the sentence cannot tell one failure of its kind from another; the
    // code is handle enough for support.
    const std::string with_words = " (" + code + ": " + without_user_info(library_text) + ")";
    const std::string code_only = " (" + code + ")";
    switch (network_failure_of(curl_code)) {
    case NetworkFailure::name_not_found:
        return "Server se nepodařilo najít. Zkontroluj připojení k internetu." + code_only;
    case NetworkFailure::no_connection:
        return "K serveru se nepodařilo připojit. Zkontroluj připojení k internetu, nebo to zkus později." +
               code_only;
    case NetworkFailure::timed_out:
        return "Server neodpověděl do " + seconds_text(timeout) +
               " s. Zkontroluj připojení k internetu, nebo to zkus později."; // mostly the client's own rule
    case NetworkFailure::cut:
        return "Spojení se serverem se přerušilo. Zkontroluj připojení k internetu." + code_only;
    case NetworkFailure::certificate_refused:
        return "Certifikát serveru není důvěryhodný nebo mu vypršela platnost. Zkontroluj datum a čas v "
               "počítači." +
               code_only;
    case NetworkFailure::tls_failed:
        return "Zabezpečené spojení se serverem se nepodařilo navázat. Zkus to později; pokud potíž přetrvá, "
               "napiš provozovateli hry." +
               with_words;
    case NetworkFailure::other:
        break;
    }
    return "Přenos ze serveru se nepodařil." + with_words;
}

std::string without_user_info(std::string_view text) {
    std::string shown;
    std::size_t done = 0;
    for (std::size_t scheme_end = text.find("://"); scheme_end != std::string_view::npos;
         scheme_end = text.find("://", scheme_end + 3)) {
        // The authority runs to the path, the query or the fragment, or to where the text around the address
        // goes on; its user-info ends at its last "@".
        const std::size_t start = scheme_end + 3;
        const std::size_t end = std::min(text.find_first_of("/?#\"'<>` \t\r\n", start), text.size());
        const std::size_t at = text.substr(start, end - start).rfind('@');
        if (at == std::string_view::npos || at == 0)
            continue;
        shown.append(text.substr(done, start - done)).append("***");
        done = start + at;
    }
    return shown.append(text.substr(done));
}

std::string past_caches_url(const std::string& url, const std::string& token) {
    const std::size_t fragment = url.find('#');
    const std::string address = url.substr(0, fragment);
    return address + (address.find('?') == std::string::npos ? "?" : "&") + token +
           (fragment == std::string::npos ? "" : url.substr(fragment));
}

void http_global_init() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        throw std::runtime_error("Nelze připravit knihovnu libcurl");
}

void HttpClient::MultiDeleter::operator()(CURLM* handle) const {
    curl_multi_cleanup(handle);
}

HttpClient::HttpClient(double wait_limit, std::string ca_file_path, std::string user_agent,
                       std::string ca_pem)
    : multi(curl_multi_init()), timeout(wait_limit), ca_file(std::move(ca_file_path)),
      ca_text(std::move(ca_pem)), agent(std::move(user_agent)) {
    if (!multi)
        throw std::runtime_error(setup_failure_text("curl_multi_init"));
    set_option(multi.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    set_option(multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, MAX_CONNECTIONS);
}

HttpClient::~HttpClient() {
    for (const std::shared_ptr<Request>& request : running)
        curl_multi_remove_handle(multi.get(), request->easy.get());
}

std::shared_ptr<HttpClient::Request> HttpClient::start(const HttpRequest& asked) {
    auto request = std::make_shared<Request>();
    request->client = this;
    request->url = asked.url;
    request->max_body = asked.max_body;
    request->easy.reset(curl_easy_init());
    CURL* easy = request->easy.get();
    if (!easy)
        throw std::runtime_error(setup_failure_text("curl_easy_init"));
    set_option(easy, CURLOPT_URL, asked.url.c_str());
    set_option(easy, CURLOPT_HTTPGET, 1L);
    set_option(easy, CURLOPT_NOSIGNAL, 1L);
    set_option(easy, CURLOPT_USERAGENT, agent.c_str());
    set_option(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    set_option(easy, CURLOPT_FOLLOWLOCATION, 1L);
    set_option(easy, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    set_option(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set_option(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    set_option(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.empty()) {
        set_option(easy, CURLOPT_CAINFO, ca_file.c_str());
    } else if (!ca_text.empty()) {
        // From memory, so that a program built with its CA needs no file where it runs. OpenSSL's and
        // Schannel's libcurl take it (Schannel from 7.77.0 on, into the same store of its own as a file).
        curl_blob blob{ca_text.data(), ca_text.size(), CURL_BLOB_COPY};
        set_option(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (!ca_file.empty() || !ca_text.empty()) {
        // No CA folder beside them. Only a libcurl of OpenSSL has one; Schannel's has no such option.
        if (const CURLcode code = curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
            code != CURLE_OK && code != CURLE_NOT_BUILT_IN)
            throw std::runtime_error(setup_failure_text(curl_easy_strerror(code)));
    }
    set_option(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout * 1000));
    // Wait for a connection that may carry several requests at once rather than open one more.
    set_option(easy, CURLOPT_PIPEWAIT, 1L);
    set_option(easy, CURLOPT_ERRORBUFFER, request->error_buffer);
    set_option(easy, CURLOPT_PRIVATE, static_cast<void*>(request.get()));
    set_option(easy, CURLOPT_PREREQFUNCTION, Request::on_connected);
    set_option(easy, CURLOPT_PREREQDATA, static_cast<void*>(request.get()));
    set_option(easy, CURLOPT_HEADERFUNCTION, Request::on_header);
    set_option(easy, CURLOPT_HEADERDATA, static_cast<void*>(request.get()));
    set_option(easy, CURLOPT_WRITEFUNCTION, Request::on_body);
    set_option(easy, CURLOPT_WRITEDATA, static_cast<void*>(request.get()));
    std::vector<std::string> headers;
    if (const std::optional<ByteRange>& range = asked.range) {
        const std::string bytes =
            std::to_string(range->first) + "-" + (range->last ? std::to_string(*range->last) : std::string());
        set_option(easy, CURLOPT_RANGE, bytes.c_str()); // libcurl keeps its own copy
        if (!range->if_range.empty())
            headers.push_back("If-Range: " + range->if_range);
    }
    if (asked.past_caches)
        headers.emplace_back("Cache-Control: no-cache");
    for (const std::string& header : headers) {
        curl_slist* list = curl_slist_append(request->headers.get(), header.c_str());
        if (!list)
            throw std::runtime_error(setup_failure_text("curl_slist_append"));
        (void)request->headers.release(); // the list it heads is `list` now, which takes it over
        request->headers.reset(list);
    }
    if (request->headers)
        set_option(easy, CURLOPT_HTTPHEADER, request->headers.get());
    check(curl_multi_add_handle(multi.get(), easy));
    running.push_back(request);
    return request;
}

void HttpClient::restart(Request& request) {
    CURL* easy = request.easy.get();
    curl_multi_remove_handle(multi.get(), easy);
    ++request.restarts;
    request.connected = false;
    request.active = false;
    request.waited = 0;
    request.start_measuring(false);
    request.error_buffer[0] = '\0';
    if (curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L) != CURLE_OK ||
        curl_multi_add_handle(multi.get(), easy) != CURLM_OK)
        end(request, CURLE_FAILED_INIT);
}

void HttpClient::end(Request& request, int result) {
    curl_multi_remove_handle(multi.get(), request.easy.get());
    // A fetch nobody waits for any more is held by the running list alone: keep it alive to the end.
    std::shared_ptr<Request> kept;
    std::erase_if(running, [&](const std::shared_ptr<Request>& item) {
        if (item.get() != &request)
            return false;
        kept = item;
        return true;
    });
    request.done = true;
    if (!request.failure)
        request.failure = outcome(request, result);
    last_failed = request.failure != nullptr;
    request.easy.reset(); // a finished fetch waiting for its turn keeps its body, not libcurl's handle
}

void HttpClient::cancel(Request& request) {
    curl_multi_remove_handle(multi.get(), request.easy.get());
    std::erase_if(running, [&](const std::shared_ptr<Request>& item) { return item.get() == &request; });
    request.done = true;
    request.easy.reset();
}

std::exception_ptr HttpClient::outcome(Request& request, int result) {
    if (result != CURLE_OK) {
        const char* library_text = request.error_buffer[0]
                                       ? request.error_buffer
                                       : curl_easy_strerror(static_cast<CURLcode>(result));
        const std::string text = network_failure_text(result, library_text, timeout);
        const NetworkFailure kind = network_failure_of(result);
        if (kind == NetworkFailure::no_connection || kind == NetworkFailure::name_not_found)
            return std::make_exception_ptr(ConnectionFailed(text));
        return std::make_exception_ptr(std::runtime_error(text));
    }
    const long status = response_status(request.easy.get());
    request.answer.status = status;
    if (!is_success(status))
        return std::make_exception_ptr(HttpStatusError(status, request.url));
    if (query<long>(request.easy.get(), CURLINFO_HTTP_VERSION) == CURL_HTTP_VERSION_2_0)
        http2_seen = true;
    return nullptr;
}

void HttpClient::run_until(const std::function<bool()>& finished) {
    CURLM* handle = multi.get();
    // Time the caller spent before this call was its own, not a wait for the server.
    auto accounted_until = Clock::now();
    while (!finished()) {
        if (stop_signal && stop_signal->requested())
            throw Stopped();
        seconds_in_callbacks = 0;
        let_go_held();
        int still_running = 0;
        if (const CURLMcode code = curl_multi_perform(handle, &still_running); code != CURLM_OK)
            throw std::runtime_error(std::string("libcurl: ") + curl_multi_strerror(code));
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(handle, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            auto* request = static_cast<Request*>(query<void*>(message->easy_handle, CURLINFO_PRIVATE));
            if (!request->failure && !request->begun && request->received == 0 &&
                request->restarts < MAX_RESTARTS && connection_went_away(message->data.result))
                restart(*request);
            else
                end(*request, message->data.result);
        }
        // The stall rule and the floor of speed: only the time spent waiting for the network counts, not the
        // caller's callbacks.
        const double waited = std::max(0.0, seconds_since(accounted_until) - seconds_in_callbacks);
        accounted_until = Clock::now();
        const auto answering = static_cast<double>(
            std::count_if(running.begin(), running.end(),
                          [](const std::shared_ptr<Request>& request) { return request->answering; }));
        // While the cap holds requests back, the client, not the server, sets the pace (and on a connection
        // that carries several requests, one held back holds back the others).
        const bool capped = rate_held;
        for (const std::shared_ptr<Request>& request : std::vector(running)) {
            const bool brought = request->active;
            if (brought)
                request->waited = 0;
            else if (request->connected && !capped)
                request->waited += waited;
            request->active = false;
            if (request->waited > timeout) {
                end(*request, CURLE_OPERATION_TIMEDOUT);
                continue;
            }
            if (!request->answering || capped)
                continue;
            request->stretch_seconds += waited;
            request->stretch_due += waited * MIN_BYTES_PER_SECOND / answering;
            // A stretch is judged when bytes arrive: a silence is the stall rule's.
            if (request->stretch_seconds < timeout || !brought)
                continue;
            if (static_cast<double>(request->stretch_bytes) < request->stretch_due) {
                request->failure = std::make_exception_ptr(std::runtime_error(too_slow_text(timeout)));
                end(*request, CURLE_OPERATION_TIMEDOUT);
            } else {
                request->start_measuring(true);
            }
        }
        if (round_hook)
            round_hook();
        if (finished())
            return;
        if (const CURLMcode code = curl_multi_poll(handle, nullptr, 0, poll_milliseconds(), nullptr);
            code != CURLM_OK)
            throw std::runtime_error(std::string("libcurl: ") + curl_multi_strerror(code));
    }
}

void HttpClient::limit_rate(std::uint64_t bytes_per_second) {
    if (bytes_per_second == 0)
        rate_limit.reset();
    else
        rate_limit.emplace(static_cast<double>(bytes_per_second), clock_seconds());
}

void HttpClient::count_for_rate(std::size_t bytes) {
    if (rate_limit)
        rate_limit->take(bytes);
}

bool HttpClient::held_by_rate(Request& request) {
    if (!rate_limit || rate_limit->allows(clock_seconds()))
        return false;
    request.held = true;
    rate_held = true;
    return true;
}

void HttpClient::let_go_held() {
    if (!rate_limit)
        return;
    // The time since the last round counts as the cap's when it held a request back all that time.
    rate_held = std::any_of(running.begin(), running.end(),
                            [](const std::shared_ptr<Request>& request) { return request->held; });
    if (!rate_held || !rate_limit->allows(clock_seconds()))
        return;
    // Each round starts one further on, so that no request is always the last to get the budget. libcurl
    // hands a request's waiting bytes on from within curl_easy_pause; what the budget does not allow holds
    // it back again at once.
    const std::vector<std::shared_ptr<Request>> requests(running);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        Request& request = *requests[(let_go_from + i) % requests.size()];
        if (!request.held || request.done)
            continue;
        request.held = false;
        if (const CURLcode code = curl_easy_pause(request.easy.get(), CURLPAUSE_CONT); code != CURLE_OK)
            end(request, code);
    }
    ++let_go_from;
}

int HttpClient::poll_milliseconds() {
    if (!rate_limit || std::none_of(running.begin(), running.end(),
                                    [](const std::shared_ptr<Request>& request) { return request->held; }))
        return POLL_MILLISECONDS;
    const double wait = rate_limit->wait(clock_seconds());
    return static_cast<int>(std::min<double>(POLL_MILLISECONDS, std::ceil(wait * 1000)));
}

std::string HttpClient::get(const HttpRequest& request) {
    const std::shared_ptr<Fetch> fetched = fetch(request);
    wait_for(*fetched);
    return fetched->body();
}

void HttpClient::get(const HttpRequest& asked, std::size_t piece_size,
                     const std::function<void(const HttpAnswer&)>& on_begin,
                     const std::function<void(std::span<const char>)>& on_piece) {
    const std::shared_ptr<Request> request = start(asked);
    request->piece_size = piece_size;
    request->piece.reserve(piece_size);
    request->on_begin = &on_begin;
    request->on_piece = &on_piece;
    set_option(request->easy.get(), CURLOPT_BUFFERSIZE, STREAM_BUFFER_SIZE);
    run_until([&] { return request->done; });
    if (request->failure)
        std::rethrow_exception(request->failure);
    if (!request->begun) {
        request->begun = true;
        on_begin(request->answer);
    }
    if (!request->piece.empty())
        on_piece(request->piece);
}

std::shared_ptr<HttpClient::Fetch> HttpClient::fetch(const HttpRequest& request) {
    return std::shared_ptr<Fetch>(new Fetch(start(request)));
}

void HttpClient::wait_for(const Fetch& fetched) {
    run_until([&] { return fetched.request->done; });
}

void HttpClient::drive(double seconds) {
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const std::size_t before = running.size();
    run_until([&] { return running.size() < before || running.empty() || Clock::now() >= deadline; });
}

std::size_t HttpClient::in_flight() const {
    return running.size();
}

HttpClient::Fetch::~Fetch() {
    if (!request->done)
        request->client->cancel(*request);
}

bool HttpClient::Fetch::succeeded() const {
    return request->done && !request->failure;
}

std::uint64_t HttpClient::Fetch::received() const {
    return request->received;
}

const std::string& HttpClient::Fetch::body() const {
    if (request->failure)
        std::rethrow_exception(request->failure);
    return request->body;
}

const HttpAnswer& HttpClient::Fetch::answer() const {
    return request->answer;
}
