// A download cut off goes on where it stopped: the next attempt asks for the rest of the file, guarded by
// the validator of the first answer, and starts from the first byte only when the server cannot or must not
// send the rest.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/raw_http_server.h"
#include "support/sync_runs.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "sync/download_thread.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr std::size_t MiB = 1024 * 1024;

using Answer = std::function<RawReply(const RawRequest&)>;

// The answers of a file server, one after another: the n-th request gets the n-th, the last one repeating.
class ScriptedFiles {
public:
    explicit ScriptedFiles(std::vector<Answer> script) : answers(std::move(script)) {}
    RawReply operator()(const RawRequest& request) {
        const std::size_t index = std::min(next++, answers.size() - 1);
        return answers[index](request);
    }

private:
    std::vector<Answer> answers;
    std::size_t next = 0;
};

// The whole file with these headers, cut after `bytes` of its body.
Answer cut_whole(const std::string& body, std::vector<std::string> headers, std::size_t bytes) {
    return [=](const RawRequest&) {
        const std::string response = raw_response("200 OK", headers, body);
        return RawReply{response, response.size() - body.size() + bytes};
    };
}

Answer as_file(const std::string& body, const std::string& etag) {
    return [=](const RawRequest& request) { return file_answer(request, body, etag); };
}

// The whole file with these headers: every byte of its body sent, then the connection cut before the
// answer's end (a chunked body without its last, empty chunk).
Answer every_byte_then_cut(const std::string& body, std::vector<std::string> headers) {
    return [=](const RawRequest&) {
        std::string response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
        for (const std::string& header : headers)
            response += header + "\r\n";
        char size[32];
        std::snprintf(size, sizeof size, "%zx", body.size());
        return RawReply{response + "\r\n" + size + "\r\n" + body + "\r\n", std::nullopt};
    };
}

Answer fixed(const std::string& response) {
    return [=](const RawRequest&) { return RawReply{response, std::nullopt}; };
}

class Resume : public ::testing::Test {
protected:
    std::vector<std::string> run(const std::string& base_url) {
        SyncSettings s = settings_for(server);
        s.clock = [this] { return clock_now += 1.0; };
        publish_manifest(server, {entry_for("big.pak", body)}, base_url);
        return run_sync(game, s);
    }

    const std::string body = test_content(3 * MiB + 10, 7);
    const std::string other_body = test_content(3 * MiB + 10, 8);
    TestServer server;
    TempDir dir;
    fs::path game = dir / "game";
    double clock_now = 0;
};

TEST_F(Resume, GoesOnWhereACutLeftOffWhenTheServerStillHasTheFile) {
    const std::string etag = "\"5e1c-v1\"";
    const std::string date = "Wed, 16 Dec 2026 10:00:00 GMT";
    const std::string rest =
        raw_response("206 Partial Content", {"ETag: " + etag, "Content-Range: bytes 2097152-3145737/3145738"},
                     body.substr(2 * MiB));
    const struct {
        const char* name;
        std::vector<Answer> answers;
        std::string range;    // of the second request ("": none)
        std::string if_range; // of the second request
        bool goes_on;         // the second attempt's first piece is the third mebibyte, not the first
        const char* failure;  // of a second attempt that fails ("": none), after which the file comes whole
    } cases[] = {
        {"the rest of the file",
         {cut_whole(body, {"ETag: " + etag}, 2 * MiB + 5), as_file(body, etag)},
         "bytes=2097152-",
         etag,
         true,
         ""},
        {"the date, when the file came without an ETag",
         {cut_whole(body, {"Last-Modified: " + date}, 2 * MiB + 5), fixed(rest)},
         "bytes=2097152-",
         date,
         true,
         ""},
        // RFC 9110 forbids a weak ETag in If-Range, and a date beside an ETag: none at all, and the
        // file's digest checks the join.
        {"a weak ETag and a date: no If-Range",
         {cut_whole(body, {"ETag: W/\"weak\"", "Last-Modified: " + date}, 2 * MiB + 5), fixed(rest)},
         "bytes=2097152-",
         "",
         true,
         ""},
        {"a file changed since: the whole new one",
         {cut_whole(body, {"ETag: " + etag}, 2 * MiB + 5), as_file(body, "\"5e1c-v2\"")},
         "bytes=2097152-",
         etag,
         false,
         ""},
        {"a server that sends the whole file",
         {cut_whole(body, {"ETag: " + etag}, 2 * MiB + 5), fixed(raw_response("200 OK", {}, body))},
         "bytes=2097152-",
         etag,
         false,
         ""},
        {"no validator: goes on, the digest checks the join",
         {cut_whole(body, {}, 2 * MiB + 5), as_file(body, "")},
         "bytes=2097152-",
         "",
         true,
         ""},
        {"no validator, and a file changed since: the digest refuses the join",
         {cut_whole(body, {}, 2 * MiB + 5), as_file(other_body, ""), as_file(body, "")},
         "bytes=2097152-",
         "",
         false,
         "Hash nesouhlasí"},
        {"another part than asked for",
         {cut_whole(body, {"ETag: " + etag}, 2 * MiB + 5),
          fixed(raw_response("206 Partial Content", {"Content-Range: bytes 0-1048575/3145738"},
                             body.substr(0, MiB))),
          as_file(body, etag)},
         "bytes=2097152-",
         etag,
         false,
         "Server poslal jiný úsek souboru, než spouštěč žádal"},
        {"a multipart answer",
         {cut_whole(body, {"ETag: " + etag}, 2 * MiB + 5),
          fixed(raw_response("206 Partial Content", {"Content-Type: multipart/byteranges; boundary=x"},
                             "--x--")),
          as_file(body, etag)},
         "bytes=2097152-",
         etag,
         false,
         "Server poslal odpověď z více úseků, o kterou spouštěč nežádal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game);
        RawHttpServer files(ScriptedFiles(c.answers));
        const std::vector<std::string> messages = run(files.url("/files/"));
        EXPECT_EQ(messages.back(), "done: true");
        EXPECT_EQ(read_file(game / "big.pak"), body);
        EXPECT_THAT(files_below(game), ::testing::ElementsAre("big.pak"));
        const std::vector<RawRequest> requests = files.requests();
        ASSERT_GE(requests.size(), 2u);
        EXPECT_EQ(requests[0].header("range"), "");
        EXPECT_EQ(requests[1].header("range"), c.range);
        EXPECT_EQ(requests[1].header("if-range"), c.if_range);
        EXPECT_EQ(requests.size(), *c.failure ? 3u : 2u);
        if (*c.failure) {
            EXPECT_EQ(requests[2].header("range"), "") << "after wrong bytes the file comes whole";
            EXPECT_EQ(
                std::count_if(messages.begin(), messages.end(),
                              [&](const std::string& m) { return m.find(c.failure) != std::string::npos; }),
                1);
        }
        // The first piece of the attempt that brought the file, behind its status: the third mebibyte when it
        // went on; the progress does not fall back.
        const std::string last_attempt = *c.failure ? "3/70" : "2/70";
        const auto last = std::find(messages.begin(), messages.end(),
                                    "status: Stahuji big.pak (pokus " + last_attempt + ")...");
        ASSERT_NE(last, messages.end());
        EXPECT_THAT(*(last + 1), HasSubstr(c.goes_on ? "progress: 3145728/" : "progress: 1048576/"));
    }
}

TEST_F(Resume, NothingLeftToFetchCostsNoAttempts) {
    // A size that is a whole number of pieces: after such a cut the temporary is the whole file.
    const std::string whole = test_content(4 * MiB, 9);
    const std::string etag = "\"4-mib\"";
    const struct {
        const char* name;
        std::vector<Answer> answers;
        std::size_t requests;
        int retries;
    } cases[] = {
        // The temporary is checked as it is: nothing is asked for again (nginx would answer 416).
        {"every byte, then a cut",
         {every_byte_then_cut(whole, {"ETag: " + etag}), as_file(whole, etag)},
         1,
         1},
        // A server that will not send the rest: the same attempt asks for the whole file.
        {"416 to the rest",
         {cut_whole(whole, {"ETag: " + etag}, 2 * MiB + 5),
          fixed(raw_response("416 Range Not Satisfiable", {}, "")), as_file(whole, etag)},
         3,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game);
        RawHttpServer files(ScriptedFiles(c.answers));
        publish_manifest(server, {entry_for("big.pak", whole)}, files.url("/files/"));
        const std::vector<std::string> messages = run_sync(game, settings_for(server));
        EXPECT_EQ(messages.back(), "done: true");
        EXPECT_EQ(read_file(game / "big.pak"), whole);
        EXPECT_EQ(files.requests().size(), c.requests);
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                [](const std::string& m) { return m.starts_with("retry: "); }),
                  c.retries);
    }
}

TEST_F(Resume, AFileWithoutDigestStartsAgainFromItsFirstByte) {
    // Nothing could check a join: a new version of the same size, whose validators did not change, must
    // never be joined to the start of the old one.
    const std::string old_version = test_content(8 * MiB, 10);
    const std::string new_version = test_content(8 * MiB, 11);
    const std::string date = "Wed, 16 Dec 2026 10:00:00 GMT";
    const struct {
        const char* name;
        std::vector<std::string> validators;
    } cases[] = {
        {"a weak ETag and an unchanged date", {"ETag: W/\"800000\"", "Last-Modified: " + date}},
        {"a date alone", {"Last-Modified: " + date}},
        {"a strong ETag of time and size, kept by a deploy that keeps times", {"ETag: \"6780-800000\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game);
        // A server that sends the rest of what it has whenever asked, whatever If-Range says.
        const Answer new_file = [&](const RawRequest& request) {
            const std::string range = request.header("range");
            if (range.empty())
                return RawReply{raw_response("200 OK", c.validators, new_version), std::nullopt};
            const std::size_t first = std::stoull(range.substr(6));
            std::vector<std::string> headers = c.validators;
            headers.push_back("Content-Range: bytes " + std::to_string(first) + "-" +
                              std::to_string(new_version.size() - 1) + "/" +
                              std::to_string(new_version.size()));
            return RawReply{raw_response("206 Partial Content", headers, new_version.substr(first)),
                            std::nullopt};
        };
        RawHttpServer files(ScriptedFiles({cut_whole(old_version, c.validators, 5 * MiB + 5), new_file}));
        publish_manifest(server, {{{"path", "big.pak"}, {"size", new_version.size()}}}, files.url("/files/"));
        EXPECT_EQ(run_sync(game, settings_for(server)).back(), "done: true");
        EXPECT_TRUE(read_file(game / "big.pak") == new_version);
        ASSERT_EQ(files.requests().size(), 2u);
        EXPECT_EQ(files.requests()[1].header("range"), "");
    }
}

TEST_F(Resume, TheNextRunGoesOnFromWhatAStoppedRunLeft) {
    const std::string etag = "\"v1\"";
    const struct {
        const char* name;
        std::string part;   // what the temporary holds when the run starts
        int retries;        // failed attempts before the file is in place
        std::string ranges; // of the requests, in order
    } cases[] = {
        {"the start of the file", body.substr(0, 2 * MiB), 0, "bytes=2097152-"},
        // The digest checks the join: whatever else the temporary held, the file comes whole after it.
        {"something else", other_body.substr(0, 2 * MiB), 1, "bytes=2097152-,"},
        {"more than the file", body + "x", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game);
        write_file(game / "big.pak.part", c.part);
        RawHttpServer files(as_file(body, etag));
        const std::vector<std::string> messages = run(files.url("/files/"));
        EXPECT_EQ(messages.back(), "done: true");
        EXPECT_EQ(read_file(game / "big.pak"), body);
        EXPECT_THAT(files_below(game), ::testing::ElementsAre("big.pak"));
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                [](const std::string& m) { return m.starts_with("retry: "); }),
                  c.retries);
        std::string ranges;
        for (const RawRequest& request : files.requests())
            ranges += (ranges.empty() ? "" : ",") + request.header("range");
        EXPECT_EQ(ranges, c.ranges);
    }
}

TEST_F(Resume, ANativeProgramCutOffStaysExecutable) {
    const std::string program = native_program(test_content(3 * MiB, 8));
    const std::string etag = "\"qel-v1\"";
    RawHttpServer files(
        ScriptedFiles({cut_whole(program, {"ETag: " + etag}, 2 * MiB + 5), as_file(program, etag)}));
    publish_manifest(server, {entry_for("qel", program)}, files.url("/files/"));
    EXPECT_EQ(run_sync(game, settings_for(server)).back(), "done: true");
    EXPECT_EQ(read_file(game / "qel"), program);
    ASSERT_EQ(files.requests().size(), 2u);
    EXPECT_EQ(files.requests()[1].header("range"), "bytes=2097152-") << "the second attempt went on";
    EXPECT_TRUE(is_executable(game / "qel"));
}

} // namespace
