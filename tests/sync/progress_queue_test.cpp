#include <thread>

#include <gtest/gtest.h>

#include "sync/progress_queue.h"

namespace {

TEST(ProgressQueue, TakesNothingWhenEmptyWithoutWaiting) {
    ProgressQueue queue;
    EXPECT_FALSE(queue.take().has_value());
    queue.put(ProgressMessage::done(true));
    EXPECT_EQ(queue.take(), ProgressMessage::done(true));
    EXPECT_FALSE(queue.take().has_value());
}

TEST(ProgressQueue, KeepsTheOrderOfPutsAcrossThreads) {
    ProgressQueue queue;
    constexpr int COUNT = 200000;
    std::thread producer([&] {
        // Each message carries its own number, so one that is lost, doubled or out of order breaks
        // the count kept by the reader.
        for (int i = 0; i < COUNT; ++i)
            queue.put(ProgressMessage::progress(i, COUNT));
        queue.put(ProgressMessage::done(true));
    });
    int expected = 0;
    bool done = false;
    while (!done) {
        // Drains what is there, then polls again until done arrives.
        while (auto message = queue.take()) {
            if (message->kind == MessageKind::done) {
                done = true;
                break;
            }
            ASSERT_EQ(message->downloaded, expected);
            ++expected;
        }
    }
    producer.join();
    EXPECT_EQ(expected, COUNT);
    EXPECT_FALSE(queue.take().has_value());
}

TEST(ProgressMessage, CarriesTheValuesOfItsKind) {
    const ProgressMessage progress = ProgressMessage::progress(5, 10, 2.5, std::nullopt);
    EXPECT_EQ(progress.kind, MessageKind::progress);
    EXPECT_EQ(progress.downloaded, 5);
    EXPECT_EQ(progress.total, 10);
    EXPECT_EQ(progress.speed, 2.5);
    EXPECT_FALSE(progress.eta.has_value());
    EXPECT_EQ(ProgressMessage::status("x").text, "x");
    EXPECT_EQ(ProgressMessage::error("e").kind, MessageKind::error);
    EXPECT_FALSE(ProgressMessage::done(false).success);
}

TEST(ProgressMessage, KeepsItsTextWellFormedUtf8) {
    EXPECT_EQ(ProgressMessage::status("Žďár").text, "Žďár");
    // The literal is split so that "b" is not read as a further digit of the hex escape. The
    // invalid byte becomes U+FFFD.
    EXPECT_EQ(ProgressMessage::error("a\xFF"
                                     "b")
                  .text,
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(ProgressMessage::status("cut \xC4").text, "cut \xEF\xBF\xBD");
}

TEST(ProgressMessage, ShowsNoPasswordOfAnAddress) {
    EXPECT_EQ(ProgressMessage::status("Chyba (https://player:secret@mirror.example.cz/a)").text,
              "Chyba (https://***@mirror.example.cz/a)");
    EXPECT_EQ(ProgressMessage::retry_status("https://p:s@h/a – zkusím znovu").text,
              "https://***@h/a – zkusím znovu");
    EXPECT_EQ(ProgressMessage::error("Server nemá soubor http://op:secret@h/m.json (HTTP 404)").text,
              "Server nemá soubor http://***@h/m.json (HTTP 404)");
}

} // namespace
