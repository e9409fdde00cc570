/*
 * Runs GET requests through one reusable libcurl handle and turns failed transfers into
 * exceptions. The streaming get puts a Transfer on its stack, gives it to libcurl as the
 * callbacks' user pointer and blocks until the transfer ends. Meanwhile the callbacks record
 * activity, cut the body into pieces and note an exception or a time-out in the Transfer.
 * Afterwards get reads these notes in a fixed order and hands on the last, shorter piece. The
 * other get collects the same stream into a string.
 */
#include "sync/http_client.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <vector>

#include <curl/curl.h>

namespace {

using Clock = std::chrono::steady_clock;

// Bigger reads than libcurl's default 16 KiB mean fewer callbacks on fast links.
constexpr long RECEIVE_BUFFER_SIZE = 256L * 1024;

// The state of one request, shared with libcurl's callbacks.
struct Transfer {
    CURL* curl = nullptr;
    Clock::duration timeout{};
    // Restarted by the connection, header and body callbacks; on_transfer_info measures the
    // silence from here.
    Clock::time_point last_activity;
    bool timed_out = false;
    // Set just before on_begin is called, whether from the first body data or, for an empty body,
    // after the transfer.
    bool begun = false;
    std::size_t piece_size = 0;
    std::uint64_t max_body = 0;
    std::uint64_t received = 0;
    // Bytes received but not yet handed on; between callbacks it holds fewer than `piece_size`.
    std::vector<char> piece;
    const std::function<void()>* on_begin = nullptr;
    const std::function<void(std::span<const char>)>* on_piece = nullptr;
    // An exception cannot cross libcurl's C frames: a callback keeps it here and the request rethrows it.
    std::exception_ptr failure;
};

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

std::string status_text(long status) {
    return "Server odpověděl stavem HTTP " + std::to_string(status);
}

std::string seconds_text(double seconds) {
    // to_chars writes the shortest exact form whatever the locale, so 30.0 reads "30" and 2.5
    // reads "2.5"; 32 characters are enough for any double.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, seconds).ptr;
    return std::string(text, end);
}

long response_status(CURL* curl) {
    // Stays 0 when no response has arrived, which is_success rejects. After redirections it is the
    // status of the last response.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Called once the connection stands (a new or a reused one), before the request goes out: the wait for the
// answer is a step of its own, with the whole time-out, however long the connection took.
int on_connected(void* user, char*, char*, int, int) {
    static_cast<Transfer*>(user)->last_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

size_t on_header(char*, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->last_activity = Clock::now();
    return size * count;
}

// Receives body data in whatever sizes libcurl has and passes it on in equal pieces. The status is
// checked before the first byte is used, so the text of an error page never reaches on_piece.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer.last_activity = Clock::now();
    try {
        if (!transfer.begun) {
            const long status = response_status(transfer.curl);
            if (!is_success(status))
                throw std::runtime_error(status_text(status));
            transfer.begun = true;
            (*transfer.on_begin)();
        }
        // `received` never exceeds `max_body`, so the subtraction cannot wrap, whereas adding
        // `length` to `received` could overflow under NO_LIMIT. With a limit of 100 and 90
        // received, 10 more bytes pass and 11 throw.
        if (length > transfer.max_body - transfer.received)
            throw BodyTooLong(transfer.max_body);
        transfer.received += length;
        std::span<const char> rest(data, length);
        while (!rest.empty()) {
            // With pieces of 65536 bytes, 60000 already held and 16384 arriving, 5536 complete the
            // piece and 10848 start the next. `piece_size` must be above zero, or the loop would
            // make no progress.
            const size_t take = std::min(rest.size(), transfer.piece_size - transfer.piece.size());
            const std::span<const char> part = rest.first(take);
            transfer.piece.insert(transfer.piece.end(), part.begin(), part.end());
            rest = rest.subspan(take);
            if (transfer.piece.size() == transfer.piece_size) {
                (*transfer.on_piece)(transfer.piece);
                // The buffer is reused for the next piece, so the span given to on_piece is valid
                // only during that call.
                transfer.piece.clear();
            }
        }
    } catch (...) {
        transfer.failure = std::current_exception();
        return 0; // any count other than `length` makes libcurl stop with a write error
    }
    // Time spent on our side (writing to disk) is no wait for the server.
    transfer.last_activity = Clock::now();
    return length;
}

// libcurl calls this about once a second even while nothing arrives; it is where a stalled wait ends.
int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (Clock::now() - transfer.last_activity > transfer.timeout) {
        // Returning nonzero makes libcurl report an abort by callback; the flag lets get tell this
        // from other failures and name the time-out.
        transfer.timed_out = true;
        return 1;
    }
    return 0;
}

} // namespace

BodyTooLong::BodyTooLong(std::uint64_t limit)
    : std::runtime_error("Server poslal delší odpověď, než se čekalo (víc než " + std::to_string(limit) +
                         " B)") {}

std::string network_failure_text(int curl_code, const std::string& library_text) {
    const char* sentence = nullptr;
    // Codes are grouped by what the player can do about them. A code without a case keeps
    // libcurl's text alone.
    switch (curl_code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        sentence = "Server se nepodařilo najít. Zkontroluj připojení k internetu.";
        break;
    case CURLE_COULDNT_CONNECT:
        sentence =
            "K serveru se nepodařilo připojit. Zkontroluj připojení k internetu, nebo to zkus později.";
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        sentence = "Certifikát serveru není důvěryhodný nebo mu vypršela platnost. Zkontroluj datum a čas v "
                   "počítači.";
        break;
    case CURLE_SSL_CONNECT_ERROR:
        sentence = "Zabezpečené spojení se serverem se nepodařilo navázat.";
        break;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        sentence = "Spojení se serverem se přerušilo.";
        break;
    default:
        return library_text;
    }
    return std::string(sentence) + " (" + library_text + ")";
}

void http_global_init() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        throw std::runtime_error("Nelze připravit knihovnu libcurl");
}

void HttpClient::CurlDeleter::operator()(CURL* handle) const {
    curl_easy_cleanup(handle);
}

HttpClient::HttpClient(double wait_limit, std::string ca_certificates)
    : curl(curl_easy_init()), error_buffer(new char[CURL_ERROR_SIZE]), timeout(wait_limit),
      ca_file(std::move(ca_certificates)) {
    if (!curl)
        throw std::runtime_error("Nelze připravit spojení (libcurl)");
}

// Built on the streaming overload, so limits and failures behave the same; on a failure the part
// already collected is discarded with the exception.
std::string HttpClient::get(const std::string& url, std::uint64_t max_body) {
    std::string body;
    get(
        url, std::size_t{64} * 1024, [] {},
        [&body](std::span<const char> piece) { body.append(piece.data(), piece.size()); }, max_body);
    return body;
}

void HttpClient::get(const std::string& url, std::size_t piece_size, const std::function<void()>& on_begin,
                     const std::function<void(std::span<const char>)>& on_piece, std::uint64_t max_body) {
    CURL* handle = curl.get();
    Transfer transfer;
    transfer.curl = handle;
    transfer.timeout = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    transfer.piece_size = piece_size;
    transfer.max_body = max_body;
    transfer.piece.reserve(piece_size);
    transfer.on_begin = &on_begin;
    transfer.on_piece = &on_piece;

    // Options are set again for every request: the handle keeps its connection, not its last request.
    curl_easy_reset(handle);
    // libcurl copies string options but keeps the callback data as bare pointers, so `transfer`
    // has to live until curl_easy_perform returns.
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals for its time-outs, which would affect the whole process and
    // its other threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "QeL-Launcher/2.4.1c");
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    // curl_easy_setopt is variadic and reads numeric options as long; an int here would be
    // undefined behaviour, hence the long constant, the L suffixes and the cast below.
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name, which the check of its issuer
    // alone does not cover.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.empty()) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
        // Clears libcurl's default certificate directory, which could otherwise still add the
        // system's authorities to those in the file.
        curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout * 1000));
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_SIZE);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer.get());
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, on_connected);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    // Progress reporting is off by default, and without it on_transfer_info would never run and a
    // stalled transfer would not end.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    // The buffer outlives single requests: without this, a failure for which libcurl writes no
    // details would show the text of an earlier one.
    error_buffer[0] = '\0';

    transfer.last_activity = Clock::now();
    const CURLcode result = curl_easy_perform(handle);
    // Checked first, because a failed callback also makes libcurl report an error of its own,
    // which would hide the real cause.
    if (transfer.failure)
        std::rethrow_exception(transfer.failure);
    if (transfer.timed_out || result == CURLE_OPERATION_TIMEDOUT)
        throw std::runtime_error("Server neodpověděl do " + seconds_text(timeout) + " s");
    if (result != CURLE_OK)
        throw std::runtime_error(
            network_failure_text(result, error_buffer[0] ? error_buffer.get() : curl_easy_strerror(result)));

    // on_body sees the status only when a body arrives; this catches an error response with an
    // empty one.
    const long status = response_status(handle);
    if (!is_success(status))
        throw std::runtime_error(status_text(status));
    if (!transfer.begun) {
        transfer.begun = true;
        on_begin();
    }
    // A body of 150 KiB in 64 KiB pieces leaves 22 KiB here; one that is an exact multiple leaves
    // nothing, so no empty piece is sent.
    if (!transfer.piece.empty())
        on_piece(transfer.piece);
}
