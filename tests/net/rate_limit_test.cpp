// The cap on the rate of a client: its budget by the clock it is given, and a client under it, whose
// requests the cap holds back without the time-out or the floor of speed ending them.

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/http_client.h"
#include "net/rate_limit.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

TEST(RateLimit, FillsAtTheRateLetsOneReadRunIntoDebtAndSavesUpHalfASecondAtMost) {
    RateLimit limit(1024, 8.0);
    const struct {
        double now;
        bool allows;
        double wait;
        std::uint64_t taken; // after the look
    } steps[] = {
        {8.0, false, 0.0, 0},    // empty at the start
        {8.125, true, 0.0, 512}, // 128 bytes saved; a read of 512 taken whole
        {8.25, false, 0.25, 0},  // 256 in debt
        {8.5, false, 0.0, 0},    // paid back exactly: nothing to take yet
        {8.625, true, 0.0, 0},   // 128 again
        {20.0, true, 0.0, 768},  // after an idle moment 512 saved, not 11,776
        {20.0, false, 0.25, 0},  // 256 in debt
        {20.375, true, 0.0, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.now);
        EXPECT_EQ(limit.allows(step.now), step.allows);
        EXPECT_EQ(limit.wait(step.now), step.wait);
        limit.take(step.taken);
    }
}

class RateLimitedClient : public ::testing::Test {
protected:
    TestServer server;
};

TEST_F(RateLimitedClient, RequestsHeldBackLongerThanTheTimeOutComeThroughWhole) {
    // Four bodies at once under 16 KiB/s: each read of up to 16 KiB holds every request back for about a
    // second, five times the time-out.
    HttpClient client(0.2, server.ca_file(), "QeL-Launcher/test");
    client.limit_rate(16 * 1024);
    std::vector<std::string> bodies;
    std::vector<std::shared_ptr<HttpClient::Fetch>> fetches;
    for (unsigned i = 0; i < 4; ++i) {
        bodies.push_back(test_content(12 * 1024, i + 1));
        server.serve("/f" + std::to_string(i), bodies.back());
        fetches.push_back(client.fetch(HttpRequest(server.url("/f" + std::to_string(i)))));
    }
    for (std::size_t i = 0; i < fetches.size(); ++i) {
        SCOPED_TRACE(i);
        client.wait_for(*fetches[i]);
        EXPECT_EQ(fetches[i]->body(), bodies[i]);
    }
}

TEST_F(RateLimitedClient, AServerThatStallsStillFailsAfterTheTimeOut) {
    Reply stalled = Reply::ok(test_content(64 * 1024));
    stalled.stall_after = 1000;
    server.script("/stalled", {stalled});
    HttpClient client(1, server.ca_file(), "QeL-Launcher/test");
    client.limit_rate(1024 * 1024);
    EXPECT_THAT([&] { client.get(HttpRequest(server.url("/stalled"))); },
                ThrowsMessage<std::runtime_error>(HasSubstr("Server neodpověděl do 1 s")));
}

} // namespace
