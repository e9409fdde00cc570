// The HTTPS client on its own: the rule that ends a wait for the server, the limit on a body, and the texts
// of the failures a player meets.

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/http_client.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
using Clock = std::chrono::steady_clock;

// A listening socket on 127.0.0.1 that never accepts: the kernel completes the TCP handshake, and then
// nothing answers, not even the TLS handshake.
class SilentListener {
public:
    SilentListener() {
        descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (descriptor < 0 || ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(descriptor, 8) != 0 ||
            ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("silent listener");
        port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(descriptor); }

    int port = 0;

private:
    int descriptor = -1;
};

// A port on 127.0.0.1 where nothing listens.
int closed_port() {
    SilentListener probe;
    return probe.port; // closed again when `probe` goes
}

class HttpClientTest : public ::testing::Test {
protected:
    HttpClient client(double timeout = 1) {
        return HttpClient(timeout, server.ca_file(), "QeL-Launcher/test");
    }

    TestServer server;
};

TEST_F(HttpClientTest, EndsEveryKindOfWaitAfterTheTimeOut) {
    const std::string body = test_content(4000);
    Reply no_answer = Reply::ok(body);
    no_answer.delay_headers = std::chrono::milliseconds(10000);
    Reply stalled = Reply::ok(body);
    stalled.stall_after = 1000;
    server.script("/no-answer", {no_answer});
    server.script("/stalled", {stalled});
    // Too few bytes for the floor of speed before the silence: a silence all the same.
    server.script("/stalled-early", {Reply::trickled(body, 100, std::chrono::milliseconds(5000))});
    // 100 bytes every half second: never silent for long, and 20 s for the body.
    server.script("/trickle", {Reply::trickled(body, 100, std::chrono::milliseconds(500))});
    const SilentListener silent;
    const std::string stall =
        "Server neodpověděl do 1 s. Zkontroluj připojení k internetu, nebo to zkus později.";
    const struct {
        const char* name;
        std::string url;
        std::string text;
    } cases[] = {
        {"the TLS handshake is never answered", "https://127.0.0.1:" + std::to_string(silent.port) + "/f",
         stall},
        {"the request is never answered", server.url("/no-answer"), stall},
        {"the body stops in the middle", server.url("/stalled"), stall},
        {"the body stops after its first bytes", server.url("/stalled-early"), stall},
        {"the body trickles below the floor of speed", server.url("/trickle"),
         "Server posílá data příliš pomalu (méně než 1 KiB/s po dobu 1 s)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient http = client(1);
        const auto start = Clock::now();
        EXPECT_THAT([&] { http.get({c.url}); }, ThrowsMessage<std::runtime_error>(StrEq(c.text)));
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
    }
}

TEST_F(HttpClientTest, ABodyThatKeepsComingIsNoStallHoweverLongItTakes) {
    const std::string body = test_content(10000);
    // 3 s in all, every gap under the second, and some 3 KiB/s: above the floor of speed
    server.script("/f", {Reply::trickled(body, 1000, std::chrono::milliseconds(300))});
    HttpClient http = client(1);
    EXPECT_EQ(http.get({server.url("/f")}), body);
}

TEST_F(HttpClientTest, RequestsAnsweredAtOnceShareTheFloorOfSpeed) {
    // Four answers of some 600 B/s each: each of them alone would be too slow, together they are not, as
    // many files fetched at once share a slow line.
    std::vector<std::string> bodies;
    std::vector<std::shared_ptr<HttpClient::Fetch>> fetches;
    HttpClient http = client(1);
    for (int i = 0; i < 4; ++i) {
        const std::string path = "/f" + std::to_string(i);
        bodies.push_back(test_content(1500, i));
        server.script(path, {Reply::trickled(bodies.back(), 150, std::chrono::milliseconds(250))});
        fetches.push_back(http.fetch({server.url(path)}));
    }
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        http.wait_for(*fetches[i]);
        EXPECT_EQ(fetches[i]->body(), bodies[i]);
    }
}

TEST_F(HttpClientTest, TimeSpentOnOurSideIsNoWaitForTheServer) {
    // Writing a piece to a slow disk may take most of the time-out; the server is not to blame for it. Here
    // the first piece takes 1.5 s on our side and the server's next piece comes 1.5 s after that: each
    // wait is within the 2 s, the two together are not.
    const std::string body = test_content(2000);
    server.script("/f", {Reply::trickled(body, 1000, std::chrono::milliseconds(3000))});
    HttpClient http = client(2);
    std::string received;
    http.get(
        {server.url("/f")}, 1000, [](const HttpAnswer&) {},
        [&](std::span<const char> piece) {
            if (received.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            received.append(piece.data(), piece.size());
        });
    EXPECT_EQ(received, body);
}

TEST_F(HttpClientTest, TimeSpentOnOurSideIsNoWaitForTheOtherRequestsInFlight) {
    // While a streamed piece takes 1.5 s on our side, a fetch in flight waits 2.5 s for its next piece
    // in all: 1 s of it waiting for the server, within the 2 s.
    const std::string fetched = test_content(2000, 1);
    server.script("/fetched", {Reply::trickled(fetched, 1000, std::chrono::milliseconds(2500))});
    const std::string streamed = test_content(2000, 2);
    server.script("/streamed", {Reply::trickled(streamed, 1000, std::chrono::milliseconds(100))});
    HttpClient http = client(2);

    const auto fetch = http.fetch({server.url("/fetched")});
    while (fetch->received() == 0)
        http.drive(0.05);
    std::string received;
    http.get(
        {server.url("/streamed")}, 1000, [](const HttpAnswer&) {},
        [&](std::span<const char> piece) {
            if (received.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            received.append(piece.data(), piece.size());
        });
    EXPECT_EQ(received, streamed);
    http.wait_for(*fetch);
    EXPECT_EQ(fetch->body(), fetched);
}

TEST_F(HttpClientTest, AFetchLetGoIsCancelledAndTheOthersGoOn) {
    // Dropped while its body still trickles in, a fetch is no longer in flight and fetches nothing more,
    // while a fetch that is kept ends as it would have.
    const std::string slow_body = test_content(20000, 1);
    server.script("/slow", {Reply::trickled(slow_body, 1000, std::chrono::milliseconds(100))});
    const std::string kept_body = test_content(3000, 2);
    server.script("/kept", {Reply::trickled(kept_body, 1000, std::chrono::milliseconds(100))});
    HttpClient http = client(5);

    auto dropped = http.fetch({server.url("/slow")});
    const auto kept = http.fetch({server.url("/kept")});
    while (dropped->received() == 0)
        http.drive(0.05);
    dropped.reset();
    EXPECT_EQ(http.in_flight(), 1U);
    const std::uint64_t received_then = http.body_bytes();
    http.wait_for(*kept);
    EXPECT_EQ(kept->body(), kept_body);
    EXPECT_LE(http.body_bytes(), received_then + kept_body.size());
    EXPECT_EQ(http.in_flight(), 0U);
}

TEST_F(HttpClientTest, StopsABodyAtItsLimitBeforeHandingOnTheExcess) {
    const std::string body = test_content(5000);
    server.serve("/f", body);
    HttpClient http = client(5);
    for (const std::uint64_t limit : {std::uint64_t{5000}, std::uint64_t{4999}, std::uint64_t{0}}) {
        SCOPED_TRACE(limit);
        std::size_t handed_on = 0;
        const auto get = [&] {
            http.get(
                {server.url("/f"), limit}, 1024, [](const HttpAnswer&) {},
                [&](std::span<const char> piece) { handed_on += piece.size(); });
        };
        if (limit >= body.size()) {
            get();
            EXPECT_EQ(handed_on, body.size());
        } else {
            EXPECT_THROW(get(), BodyTooLong);
            EXPECT_LE(handed_on, limit);
        }
    }
    EXPECT_EQ(http.get({server.url("/f"), 5000}), body);
    EXPECT_THROW(http.get({server.url("/f"), 4999}), BodyTooLong);
    server.serve("/empty", "");
    EXPECT_EQ(http.get({server.url("/empty"), 0}), "");
}

TEST_F(HttpClientTest, NetworkFailuresSayWhatHappenedAndWhatToDoInCzech) {
    TestServer expired(CertificateValidity::expired);
    expired.serve("/f", "f");
    Reply cut = Reply::ok(test_content(100000));
    cut.cut_after = 50000;
    server.script("/cut", {cut});
    const struct {
        const char* name;
        std::string url;
        std::string ca_file;
        std::string text;
    } cases[] = {
        {"nothing listens", "https://127.0.0.1:" + std::to_string(closed_port()) + "/f", server.ca_file(),
         "K serveru se nepodařilo připojit. Zkontroluj připojení k internetu, nebo to zkus později. (chyba "
         "libcurl 7)"},
        {"a certificate of an unknown CA", server.url("/f"), "",
         "Certifikát serveru není důvěryhodný nebo mu vypršela platnost. Zkontroluj datum a čas v počítači. "
         "(chyba libcurl 60)"},
        {"an expired certificate", expired.url("/f"), expired.ca_file(),
         "Certifikát serveru není důvěryhodný nebo mu vypršela platnost. Zkontroluj datum a čas v počítači. "
         "(chyba libcurl 60)"},
        {"the connection is cut", server.url("/cut"), server.ca_file(),
         "Spojení se serverem se přerušilo. Zkontroluj připojení k internetu. (chyba libcurl 18)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient http(5, c.ca_file, "QeL-Launcher/test");
        EXPECT_THAT([&] { http.get({c.url}); }, ThrowsMessage<std::runtime_error>(StrEq(c.text)));
    }
}

TEST_F(HttpClientTest, TrustsCaCertificatesGivenAsTextWithNoFileLeft) {
    // What a program built with its CA holds: the CA's text, and no file of it where it runs.
    TestServer alone;
    alone.serve("/f", "f");
    const std::string alone_ca = read_file(alone.ca_file());
    std::filesystem::remove(alone.ca_file());
    server.serve("/f", "f");
    const std::string server_ca = read_file(server.ca_file());
    const TestServer other; // its CA signed neither server
    const std::string other_ca = read_file(other.ca_file());
    const struct {
        const char* name;
        std::string url;
        std::string ca_file;
        std::string ca_text;
        bool trusted;
    } cases[] = {
        {"the server's CA as text, its file gone", alone.url("/f"), "", alone_ca, true},
        {"another CA as text: the system's store is not asked either", alone.url("/f"), "", other_ca, false},
        {"a file named at run time replaces the text", server.url("/f"), server.ca_file(), other_ca, true},
        {"and is taken alone", server.url("/f"), other.ca_file(), server_ca, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient http(5, c.ca_file, "QeL-Launcher/test", c.ca_text);
        if (c.trusted)
            EXPECT_EQ(http.get({c.url}), "f");
        else
            EXPECT_THAT([&] { http.get({c.url}); },
                        ThrowsMessage<std::runtime_error>(StartsWith("Certifikát serveru není důvěryhodný")));
    }
}

TEST(NetworkFailure, TellsTheKindOfEachLibcurlCode) {
    const struct {
        int code;
        NetworkFailure kind;
    } cases[] = {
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
        {CURLE_SSL_CACERT_BADFILE, NetworkFailure::tls_failed},
        {CURLE_TOO_MANY_REDIRECTS, NetworkFailure::other},
        {CURLE_UNSUPPORTED_PROTOCOL, NetworkFailure::other},
        {CURLE_OK, NetworkFailure::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(curl_easy_strerror(static_cast<CURLcode>(c.code)));
        EXPECT_EQ(network_failure_of(c.code), c.kind);
    }
}

TEST(NetworkFailureText, SaysWhatHappenedAndWhatToDoAndKeepsLibcurlsWordsOnlyWhereTheyTellMore) {
    const struct {
        int code;
        std::string library_text;
        std::string text;
    } cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: aktualizace.orvandel.cz",
         "Server se nepodařilo najít. Zkontroluj připojení k internetu. (chyba libcurl 6)"},
        {CURLE_COULDNT_CONNECT,
         "Failed to connect to 127.0.0.1 port 8443 after 0 ms: Couldn't connect to server",
         "K serveru se nepodařilo připojit. Zkontroluj připojení k internetu, nebo to zkus později. (chyba "
         "libcurl 7)"},
        {CURLE_OPERATION_TIMEDOUT, "Connection timed out after 30001 milliseconds",
         "Server neodpověděl do 30 s. Zkontroluj připojení k internetu, nebo to zkus později."},
        {CURLE_PARTIAL_FILE, "transfer closed with 1234 bytes remaining to read",
         "Spojení se serverem se přerušilo. Zkontroluj připojení k internetu. (chyba libcurl 18)"},
        {CURLE_RECV_ERROR, "Recv failure: Connection reset by peer",
         "Spojení se serverem se přerušilo. Zkontroluj připojení k internetu. (chyba libcurl 56)"},
        {CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: certificate has expired",
         "Certifikát serveru není důvěryhodný nebo mu vypršela platnost. Zkontroluj datum a čas v počítači. "
         "(chyba libcurl 60)"},
        // What went wrong in the handshake is for support to read: libcurl's words stay.
        {CURLE_SSL_CONNECT_ERROR, "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to h:443",
         "Zabezpečené spojení se serverem se nepodařilo navázat. Zkus to později; pokud potíž přetrvá, napiš "
         "provozovateli hry. (chyba libcurl 35: OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to "
         "h:443)"},
        // Never the library's words alone, and never an address's user-info.
        {CURLE_TOO_MANY_REDIRECTS, "Maximum (20) redirects followed",
         "Přenos ze serveru se nepodařil. (chyba libcurl 47: Maximum (20) redirects followed)"},
        {CURLE_UNSUPPORTED_PROTOCOL, "Protocol \"ftp\" not supported for ftp://op:secret@h/",
         "Přenos ze serveru se nepodařil. (chyba libcurl 1: Protocol \"ftp\" not supported for "
         "ftp://***@h/)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library_text);
        EXPECT_EQ(network_failure_text(c.code, c.library_text, 30), c.text);
    }
}

TEST(WithoutUserInfo, HidesTheUserInfoOfEveryAddressInAText) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"https://player:secret@127.0.0.1:8443/qel/", "https://***@127.0.0.1:8443/qel/"},
        {"http://player@mirror.example.cz/files/", "http://***@mirror.example.cz/files/"},
        {"https://op:secret@host", "https://***@host"},
        {"https://op:secret@host?q=1", "https://***@host?q=1"},
        {"https://op:secret@host#part", "https://***@host#part"},
        // A password with an "@" of its own, written as it is or encoded: all of it up to the host.
        {"https://op:se@cret@host/", "https://***@host/"},
        {"https://op:se%40cret@host/", "https://***@host/"},
        {"Chyba (https://a:b@h1/x) a \"ftp://c:d@h2/\"", "Chyba (https://***@h1/x) a \"ftp://***@h2/\""},
        // No user-info: an "@" of the path, the query, or the text beyond the address.
        {"https://host/path@x", "https://host/path@x"},
        {"https://host/?mail=a@b", "https://host/?mail=a@b"},
        {"https://host napiš na hráč@example.cz", "https://host napiš na hráč@example.cz"},
        {"https://@host/", "https://@host/"},
        {"mail@example.cz, žádná adresa", "mail@example.cz, žádná adresa"},
        {"https://***@host/", "https://***@host/"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(without_user_info(c.text), c.shown);
    }
}

TEST_F(HttpClientTest, FailureTextsShowNoPasswordButTheRequestSendsIt) {
    const std::string host_and_path = server.url("/missing").substr(std::string("https://").size());
    HttpClient http = client(5);
    EXPECT_THAT([&] { http.get({"https://player:secret@" + host_and_path}); },
                ThrowsMessage<HttpStatusError>(
                    StrEq("Server nemá soubor https://***@" + host_and_path + " (HTTP 404)")));
    ASSERT_EQ(server.seen().size(), 1u);
    EXPECT_EQ(server.seen()[0].authorization, "Basic cGxheWVyOnNlY3JldA=="); // "player:secret"
}

} // namespace
