// A big file whose entry lists its chunks: what the file in place or a temporary left behind holds of them
// is kept, only the rest crosses the network, every chunk and the whole file are checked, and a server that
// lies about parts of the file costs an attempt, never a wrong file.

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "manifest/chunker.h"
#include "support/raw_http_server.h"
#include "support/sync_runs.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "sync/download_thread.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each test sets up a game folder, publishes a manifest entry, runs a whole sync against a
// scripted file server and then judges three things: the messages, the files left in the folder
// and the requests the server recorded. The fixture carries the shared state: the content the
// server should deliver, the folder and the requests of the latest run. A test sets the wanted
// content before it runs, because both the manifest entry and the byte counts are derived from it.
// Savings are measured in bytes asked for, not in time or log text.
constexpr std::size_t MiB = 1024 * 1024;

// The bytes a request asked for: its range, or the whole of a file of `size` bytes.
std::size_t asked_bytes(const RawRequest& request, std::size_t size) {
    // Reads a single closed range only: "bytes=0-99" gives 99 - 0 + 1 = 100, since both ends are
    // inclusive. The 6 skips "bytes=". An open range such as "bytes=100-" would leave std::stoull
    // an empty string, and it would throw.
    const std::string range = request.header("range");
    if (range.empty())
        return size;
    const std::size_t dash = range.find('-');
    return std::stoull(range.substr(dash + 1)) - std::stoull(range.substr(6, dash - 6)) + 1;
}

// GoogleTest builds a fresh fixture for each test, so changes to the wanted content never leak
// from one test to the next. Within a test that loops over cases they do persist, so the loops
// reset the folder and the content themselves.
class ChunkedSync : public ::testing::Test {
protected:
    // A run against a file server that answers with `answer`, the file's entry listing its chunks.
    std::vector<std::string> run(const std::function<RawReply(const RawRequest&)>& answer,
                                 const json& entry) {
        // This server lives only for this call, so its requests are copied into the fixture before
        // it goes. Each run replaces the requests of the one before. The manifest comes from the
        // other, longer-lived server.
        RawHttpServer server_files(answer);
        publish_manifest(server, {entry}, server_files.url("/files/"));
        std::vector<std::string> messages = run_sync(game, settings_for(server));
        requests = server_files.requests();
        return messages;
    }
    // The entry is built from the wanted content as it is at the time of the call, so that must be
    // set first.
    std::vector<std::string> run(const std::function<RawReply(const RawRequest&)>& answer) {
        return run(answer, chunked_entry_for("big.pak", wanted));
    }

    // A request without a range counts as the whole wanted file, so falling back to a full
    // download shows up at its full cost.
    std::size_t bytes_asked() const {
        std::size_t bytes = 0;
        for (const RawRequest& request : requests)
            bytes += asked_bytes(request, wanted.size());
        return bytes;
    }

    // The body is captured by value: a later change to the wanted content does not alter what a
    // running server sends.
    static std::function<RawReply(const RawRequest&)> serving(const std::string& body) {
        return [body](const RawRequest& request) { return file_answer(request, body, "\"v1\""); };
    }

    // Declared before the wanted content, which is initialised from it; members are initialised in
    // order of declaration. The same holds for the temporary folder and the game path below.
    const std::string old_file = test_content(12 * MiB, 5);
    std::string wanted = old_file;
    TestServer server;
    TempDir dir;
    fs::path game = dir / "game";
    std::vector<RawRequest> requests;
};

TEST_F(ChunkedSync, FetchesOnlyTheChunksTheFileInPlaceLacks) {
    std::string inserted = old_file;
    // Everything after the 4 MiB mark shifts by the inserted length. The limit for this case holds
    // only if chunk boundaries follow the content: with cuts at fixed offsets, every later chunk
    // would differ and have to be fetched.
    inserted.insert(4 * MiB,
                    "a hundred bytes or so, inserted by a patch ......................................");
    std::string appended = old_file + test_content(3 * MiB, 9);
    std::string changed = old_file;
    // Flipping one bit always changes the byte and keeps the length, so just the chunk around it
    // becomes stale.
    changed[6 * MiB] ^= 1;
    const struct {
        const char* name;
        std::string wanted;
        std::string in_place; // "(none)": nothing there
        // An upper limit and not an exact figure, because where the chunk boundaries fall depends
        // on the content. For appended bytes it is the new 3 MiB plus at most one old last chunk,
        // which no longer ends where the file did.
        std::size_t at_most;  // bytes asked for
    } cases[] = {
        {"one byte changed", changed, old_file, 2 * DEFAULT_CHUNKING.max_size},
        {"bytes inserted", inserted, old_file, 2 * DEFAULT_CHUNKING.max_size},
        {"bytes appended", appended, old_file, 3 * MiB + DEFAULT_CHUNKING.max_size},
        {"nothing in place: the whole file in one request", changed, "(none)", changed.size()},
        {"the file in place is current but for its first byte", std::string("X") + old_file.substr(1),
         old_file, DEFAULT_CHUNKING.max_size},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the file completed by the previous case would serve as a source of chunks
        // and falsify the count.
        fs::remove_all(game);
        if (c.in_place != "(none)")
            write_file(game / "big.pak", c.in_place);
        wanted = c.wanted;
        EXPECT_EQ(run(serving(wanted)).back(), "done: true");
        EXPECT_EQ(read_file(game / "big.pak"), wanted);
        EXPECT_THAT(files_below(game), ElementsAre("big.pak"));
        EXPECT_LE(bytes_asked(), c.at_most);
        // With nothing to keep, asking chunk by chunk would gain nothing, so exactly one request
        // without a range is expected.
        if (c.in_place == "(none)") {
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].header("range"), "");
        } else {
            for (const RawRequest& request : requests)
                EXPECT_THAT(request.header("range"), HasSubstr("bytes=")) << "every request asks for a part";
        }
    }
}

TEST_F(ChunkedSync, SmallChunksAtHandAreNoRequestStorm) {
    // The smallest chunks a list may have, and a file in place that holds every other one of them.
    const ChunkParameters smallest{4096, 4096, 4096};
    wanted = test_content(8 * MiB, 3);
    std::string every_other = wanted;
    // Starts at the second chunk and steps over two: of the 2048 chunks of 4096 bytes in 8 MiB,
    // 1024 get one flipped bit and no two of them are neighbours.
    for (std::size_t at = 4096; at < every_other.size(); at += 2 * 4096)
        every_other[at] ^= 1;
    const std::size_t missing = wanted.size() / 2;
    const struct {
        const char* name;
        std::string in_place;
        std::size_t at_most_requests;
        // The first case may fetch the whole 8 MiB, since joining the gaps takes in the chunks at
        // hand. The second lacks one unbroken half, so a single request of 4 MiB must do.
        std::size_t at_most_bytes;
    } cases[] = {
        // Gaps that cost less than a request of their own are fetched again: a couple of requests, not one
        // per missing chunk.
        {"every other chunk at hand", every_other, 2, wanted.size()},
        {"the first half at hand", wanted.substr(0, 4 * MiB) + test_content(4 * MiB, 4), 1, missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game);
        write_file(game / "big.pak", c.in_place);
        EXPECT_EQ(run(serving(wanted), chunked_entry_for("big.pak", wanted, smallest)).back(), "done: true");
        EXPECT_EQ(read_file(game / "big.pak"), wanted);
        EXPECT_LE(requests.size(), c.at_most_requests);
        EXPECT_LE(bytes_asked(), c.at_most_bytes);
    }
}

TEST_F(ChunkedSync, TheTimeLeftOfAPatchCountsOnlyWhatCrossesTheNetwork) {
    wanted[6 * MiB] ^= 1;
    write_file(game / "big.pak", old_file);
    // The run is set up by hand here because the test needs its own clock and the raw progress
    // messages, which the fixture's helper does not offer.
    RawHttpServer files(serving(wanted));
    publish_manifest(server, {chunked_entry_for("big.pak", wanted)}, files.url("/files/"));
    SyncSettings s = settings_for(server);
    double now = 0;
    // Each reading moves the clock on by 1.0, so the speeds do not depend on how fast the machine
    // is.
    s.clock = [&now] { return now += 1.0; };
    auto queue = std::make_shared<ProgressQueue>();
    DownloadThread(game.string(), queue, s).run();
    std::uint64_t fetched = 0;
    for (const RawRequest& request : files.requests())
        fetched += asked_bytes(request, wanted.size());
    // These two guards keep the test meaningful: something was fetched, and it was under 6 MiB of
    // the 12. Otherwise an estimate that wrongly counted the kept bytes might still stay within
    // the limit below.
    ASSERT_GT(fetched, 0u);
    ASSERT_LT(fetched, wanted.size() / 2);

    int with_time = 0;
    for (const ProgressMessage& m : drain(*queue)) {
        if (m.kind != MessageKind::progress || !m.eta)
            continue;
        SCOPED_TRACE(describe(m));
        ++with_time;
        // An ASSERT, because the speed is dereferenced further down.
        ASSERT_TRUE(m.speed && *m.speed > 0) << "no time is told before a byte has crossed the network";
        ASSERT_TRUE(std::isfinite(*m.eta));
        // What is left to wait for is at most what the patch fetches, not the kept rest of the file.
        EXPECT_LE(*m.eta * *m.speed, static_cast<double>(fetched));
    }
    // Without this the test would pass even if no message carried a time and the loop checked
    // nothing.
    EXPECT_GT(with_time, 0);
}

TEST_F(ChunkedSync, ATemporaryLeftByAClosedRunKeepsItsCheckedChunks) {
    wanted[6 * MiB] ^= 1;
    // Must use the same parameters as the published entry, or the sums below would not fall on its
    // chunk boundaries.
    const std::vector<std::uint32_t> lengths = chunk_lengths(wanted, DEFAULT_CHUNKING);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < 4; ++i)
        kept += lengths[i];
    // Four whole chunks, then half of the fifth and what a crash left after it.
    write_file(game / "big.pak.part", wanted.substr(0, kept + lengths[4] / 2) + "garbage");
    EXPECT_EQ(run(serving(wanted)).back(), "done: true");
    EXPECT_EQ(read_file(game / "big.pak"), wanted);
    // An exact figure: the four whole chunks are kept, while the half chunk counts for nothing and
    // is fetched from its start.
    EXPECT_EQ(bytes_asked(), wanted.size() - kept);
    EXPECT_THAT(files_below(game), ElementsAre("big.pak"));
}

TEST_F(ChunkedSync, ANativeProgramOfManyChunksStaysExecutable) {
    const std::string program = native_program(test_content(12 * MiB, 5));
    std::string old_program = program;
    old_program[6 * MiB] ^= 1;
    std::string other_start = program;
    // Byte 10 lies in the first chunk, so the start of the program has to come over the network
    // while the rest can be kept.
    other_start[10] ^= 1;
    const std::vector<std::uint32_t> lengths = chunk_lengths(program, DEFAULT_CHUNKING);
    const struct {
        const char* name;
        std::string in_place;
        // An empty string means that the file is not created, here and for the file in place.
        std::string part; // a temporary a closed run left
    } cases[] = {
        {"its first chunk kept from the file in place", old_program, ""},
        {"its first chunk fetched", other_start, ""},
        {"its first chunks from a temporary", "", program.substr(0, lengths[0] + lengths[1])},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game);
        if (!c.in_place.empty())
            write_file(game / "qel", c.in_place);
        if (!c.part.empty())
            write_file(game / "qel.part", c.part);
        wanted = program;
        EXPECT_EQ(run(serving(program), chunked_entry_for("qel", program)).back(), "done: true");
        EXPECT_EQ(read_file(game / "qel"), program);
        EXPECT_LT(bytes_asked(), program.size()) << "kept chunks cross no network";
        // The cases differ in where the first bytes of the program come from; the file must end up
        // executable whichever way they arrive.
        EXPECT_TRUE(is_executable(game / "qel"));
    }
}

TEST_F(ChunkedSync, ATemporaryThatIsNoFileOfOursIsReplacedNeverWrittenThrough) {
    wanted[6 * MiB] ^= 1;
    const fs::path backup = dir / "backup" / "big.pak"; // as `cp -al` or `rsync --link-dest` leave it
    const struct {
        const char* name;
        std::function<void(const fs::path& part)> leave;
        // False publishes an entry without a chunk list, so the way a whole file is written is
        // tested against the link too.
        bool chunked;
    } cases[] = {
        {"read-only",
         [](const fs::path& part) {
             // The file is written first, since afterwards nobody has write permission:
             // fs::permissions replaces the old mode by default.
             write_file(part, "left behind");
             fs::permissions(part, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         true},
        {"a hard link to a file outside the folder",
         [&](const fs::path& part) { fs::create_hard_link(backup, part); }, true},
        {"a hard link, the whole file fetched",
         [&](const fs::path& part) { fs::create_hard_link(backup, part); }, false},
        {"a symbolic link to a file outside the folder",
         [&](const fs::path& part) { fs::create_symlink(backup, part); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game);
        // Order matters: the backup must exist before a hard link to it can be made, and the game
        // folder before anything is left in it. Recreating the backup also undoes any damage from
        // the previous case.
        fs::remove_all(backup.parent_path());
        write_file(backup, old_file);
        write_file(game / "big.pak", old_file);
        c.leave(game / "big.pak.part");
        const json entry = c.chunked ? chunked_entry_for("big.pak", wanted) : entry_for("big.pak", wanted);
        const std::vector<std::string> messages = run(serving(wanted), entry);
        EXPECT_EQ(messages.back(), "done: true");
        // Replacing the leftover must not use up an attempt, so a run that fails first and then
        // recovers does not pass.
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                [](const std::string& m) { return m.starts_with("retry: "); }),
                  0);
        EXPECT_EQ(read_file(game / "big.pak"), wanted);
        EXPECT_THAT(files_below(game), ElementsAre("big.pak"));
        // Compared inside EXPECT_TRUE so that a failure does not print two 12 MiB strings. Writing
        // through either kind of link would change this file.
        EXPECT_TRUE(read_file(backup) == old_file) << "nothing is written outside the game folder";
        if (c.chunked) {
            EXPECT_LE(bytes_asked(), 2 * DEFAULT_CHUNKING.max_size)
                << "only the changed chunk crosses the network";
        }
    }
}

// Wrong bytes may come from a cache: the chunks are asked for once more past every cache; wrong again, the
// file comes whole.
TEST_F(ChunkedSync, AServerThatLiesAboutPartsCostsTwoAttemptsAndTheFileComesWhole) {
    // Two changes far apart, so that the file in place lacks two parts of the file, asked for one by one.
    wanted[2 * MiB] ^= 1;
    // With changes at 2 MiB and 10 MiB, the chunks between them are kept, and the server that
    // changes its file gets a second range request to spoil.
    wanted[10 * MiB] ^= 1;
    const std::string other_version = test_content(12 * MiB, 6);
    // Ignores the range and answers 200 with everything, as a server without range support may.
    // That is valid, so no attempt is lost.
    const auto whole_file = [this](const RawRequest&) {
        return RawReply{raw_response("200 OK", {}, wanted), {}};
    };
    // Sends the first 100 bytes whatever range was asked for, with a header that says so honestly;
    // the changed chunks lie far from there. Requests without a range get the true file, so the
    // run can still finish.
    const auto wrong_part = [this](const RawRequest& request) {
        if (request.header("range").empty())
            return file_answer(request, wanted);
        return RawReply{raw_response("206 Partial Content", {"Content-Range: bytes 0-99/12582912"},
                                     wanted.substr(0, 100)),
                        {}};
    };
    const auto multipart = [this](const RawRequest& request) {
        if (request.header("range").empty())
            return file_answer(request, wanted);
        return RawReply{
            raw_response("206 Partial Content", {"Content-Type: multipart/byteranges; boundary=x"}, "--x--"),
            {}};
    };
    int served = 0;
    // The file changes between two range requests: the second part is of another version.
    const auto changing = [&](const RawRequest& request) {
        // The counter moves only for range requests, because || stops early when there is no
        // range. The first one gets the right version, and all later ones, those of the second
        // attempt included, get the other.
        return file_answer(request,
                           request.header("range").empty() || served++ == 0 ? wanted : other_version);
    };
    const struct {
        const char* name;
        std::function<RawReply(const RawRequest&)> answer;
        const char* failure; // of the first attempt ("": none, the file comes whole in that attempt)
    } cases[] = {
        {"whole files only", whole_file, ""},
        {"another part than asked for", wrong_part, "Server poslal jiný úsek souboru, než spouštěč žádal"},
        {"a multipart answer", multipart, "Server poslal odpověď z více úseků, o kterou spouštěč nežádal"},
        {"the file changes between requests", changing, "nesouhlasí se seznamem v manifestu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game);
        write_file(game / "big.pak", old_file);
        // Reset for each case, or the first range request would already count as a later one.
        served = 0;
        const std::vector<std::string> messages = run(c.answer);
        EXPECT_EQ(messages.back(), "done: true");
        EXPECT_EQ(read_file(game / "big.pak"), wanted);
        EXPECT_THAT(files_below(game), ElementsAre("big.pak"));
        const long failures = std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
            return m.starts_with("retry: Chyba při");
        });
        // Two failures: the first attempt, then the one past the caches. The third fetches the
        // whole file and succeeds.
        EXPECT_EQ(failures, *c.failure ? 2 : 0);
        if (*c.failure) {
            // All three signs must be on the same request: a range, the digest in the address and
            // the header that bypasses caches.
            EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const RawRequest& request) {
                return request.target.find("?sha1=") != std::string::npos &&
                       !request.header("range").empty() && request.header("cache-control") == "no-cache";
            })) << "the chunks asked for again past every cache";
            EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
                return m.find(c.failure) != std::string::npos;
            }));
            EXPECT_EQ(requests.back().header("range"), "") << "after wrong bytes the file comes whole";
        }
    }
}

TEST_F(ChunkedSync, AChunkListThatDoesNotFitTheFileEndsTheRunAtItsEntry) {
    const json good = chunked_entry_for("big.pak", wanted);
    // Works on a copy, so each case differs from the good entry by its own change alone.
    const auto with = [&](const std::function<void(json&)>& change) {
        json entry = good;
        change(entry);
        return entry;
    };
    const std::string first = good["chunks"]["list"][0];
    const struct {
        const char* name;
        json entry;
        const char* why;
    } cases[] = {
        {"lengths that do not add up", with([](json& e) { e["size"] = e["size"].get<std::size_t>() + 1; }),
         "délky úseků dávají dohromady 12582912 B, soubor má 12582913 B"},
        {"a chunk of length 0",
         with([](json& e) { e["chunks"]["list"].push_back("0:" + std::string(40, 'a')); }), "má délku 0 B"},
        {"a chunk beyond the maximum", with([&](json& e) { e["chunks"]["max"] = 1048576; }), "mimo meze"},
        {"more chunks than the size allows", with([&](json& e) {
             // A file of 4096 bytes cut into chunks of at least 4096 can have just one, so a list
             // of 100 is refused for its length.
             e["chunks"]["list"] = json::array();
             for (int i = 0; i < 100; ++i)
                 e["chunks"]["list"].push_back("4096:" + std::string(40, 'a'));
             e["chunks"]["min"] = 4096;
             e["chunks"]["avg"] = 4096;
             e["chunks"]["max"] = 4096;
             e["size"] = 4096;
         }),
         "víc, než soubor této velikosti může mít"},
        {"chunks so small that a patch would be a storm of requests", with([](json& e) {
             e["chunks"]["min"] = 64;
             e["chunks"]["avg"] = 64;
             e["chunks"]["max"] = 64;
         }),
         "nejsou takové, jaké pravidlo dělení připouští"},
        {"no digest of the whole file", with([](json& e) { e.erase("sha1"); }), "soubor nemá SHA-1"},
        {"a chunk not in the form written", with([](json& e) { e["chunks"]["list"][1] = "1000:xyz"; }),
         "úsek č. 2 není ve tvaru délka:SHA-1"},
        {"no object", with([](json& e) {
             e["chunks"] = json::array({1, 2});
         }),
         "klíč 'chunks' není objekt"},
        {"bounds the rule does not take", with([](json& e) { e["chunks"]["avg"] = 1000000; }),
         "nejsou takové, jaké pravidlo dělení připouští"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game);
        const std::vector<std::string> messages = run(serving(wanted), c.entry);
        // Guards the index below: the error is the last message but one.
        ASSERT_GE(messages.size(), 2u);
        EXPECT_THAT(messages[messages.size() - 2],
                    HasSubstr("error: Seznam úseků souboru big.pak v manifestu nelze "
                              "použít: "));
        EXPECT_THAT(messages[messages.size() - 2], HasSubstr(c.why));
        // The list is judged before any download starts, so the file server must not have heard
        // from the run at all.
        EXPECT_TRUE(requests.empty());
        EXPECT_FALSE(fs::exists(game / "big.pak"));
    }
    // A list by a rule this launcher does not know is ignored: the file comes whole.
    fs::remove_all(game);
    // Unlike the broken lists above, an unknown rule is no error: the digest of the whole file is
    // still there to check the download against.
    EXPECT_EQ(run(serving(wanted), with([](json& e) { e["chunks"]["rule"] = "gear-2"; })).back(),
              "done: true");
    EXPECT_EQ(read_file(game / "big.pak"), wanted);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("range"), "");
}

} // namespace
