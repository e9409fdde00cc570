// qel_sync against a real nginx serving a game tree and its manifest made by qel_manifest and signed by
// minisign, as a player's launcher meets the operator's distribution server.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/http_client.h"
#include "support/minisign.h"
#include "support/nginx_server.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

constexpr std::size_t MiB = 1024 * 1024;

// The files below `root` without the temporaries of downloads and the launcher's sequence file.
std::vector<std::string> game_files_below(const fs::path& root) {
    std::vector<std::string> files = files_below(root);
    std::erase_if(files,
                  [](const std::string& file) { return file.ends_with(".part") || file == ".qel-sequence"; });
    return files;
}

// Each test gets its own folder, key and game tree. The usual path is publish(), which makes and
// signs a manifest of `source`, then sync() into `game`, then expect_same_tree() and a look at the
// requests nginx logged.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NginxServer::available())
            GTEST_SKIP() << "nginx is not installed (scripts/test installs nginx-light)";
        clear_proxy_variables();
        // The tree has 45 files: this script, a program, a big file, an empty one, 40 maps and a
        // sound. Names with blanks and accents test the encoding of addresses. The seeds differ,
        // so no two generated files share their content.
        write_file(source / "qel", "#!/bin/sh\necho Quellmoor\n");
        write_file(source / "Qel.exe", test_content(300 * 1024, 1));
        write_file(source / "big.bin", test_content(24 * MiB, 2));
        write_file(source / "Data" / "prázdný.dat", "");
        for (int i = 0; i < 40; ++i)
            write_file(source / "Data" / ("mapa č. " + std::to_string(i) + ".map"),
                       test_content(1000 + 997 * i, 10 + i));
        write_file(source / "Sounds" / "hudba a zvuky" / "úvod.ogg", test_content(MiB + 3, 3));
    }

    // The operator's road: qel_manifest, then minisign.
    void publish(const NginxServer& nginx, const std::vector<std::string>& options = {}) {
        fs::create_directories(www / "qel");
        // The manifest gets this server's own address as its base, so a test that starts another
        // server has to publish again before it syncs.
        std::vector<std::string> command = {QEL_MANIFEST_PATH, "--base-url", nginx.url("/files/"), "-o",
                                            (www / "qel" / "manifest.json").string()};
        // Options such as "--sequence 20" go in before the source folder, which stays the last
        // argument.
        command.insert(command.end(), options.begin(), options.end());
        command.push_back(source.string());
        const ProcessResult made = run_process(command);
        ASSERT_EQ(made.exit_status, 0) << made.err;
        // The signature covers the manifest's bytes, so signing comes last and is repeated with
        // each publish().
        sign_file(key, www / "qel" / "manifest.json");
    }

    std::vector<std::string> sync_command(const NginxServer& nginx) {
        return {QEL_SYNC_PATH,  "--manifest-url", nginx.url("/qel/manifest.json"),
                "--ca-file",    nginx.ca_file(),  "--public-key",
                key.public_key, game.string()};
    }

    ProcessResult sync(const NginxServer& nginx) {
        std::vector<std::string> command = sync_command(nginx);
        // The game folder is the last argument, so inserting at end() - 1 puts the option just
        // before it.
        command.insert(command.end() - 1, {"--retry-delay", "0"});
        return run_process(command);
    }

    void expect_same_tree() {
        // The lists of names must match before any content is read, so a missing or surplus file
        // stops the check here.
        ASSERT_EQ(game_files_below(game), game_files_below(source));
        for (const std::string& file : game_files_below(source)) {
            SCOPED_TRACE(file);
            // EXPECT_TRUE on a comparison keeps a mismatch from printing up to 24 MiB of binary
            // data, as EXPECT_EQ would try to do.
            EXPECT_TRUE(read_file(game / file) == read_file(source / file));
        }
    }

    // The members below build their paths from `dir`, so it has to be declared first. `source`
    // lies inside `www`, which is how nginx can serve it under /files/.
    TempDir dir;
    fs::path www = dir / "www";
    fs::path source = www / "files";
    fs::path game = dir / "player" / "Quellmoor 2.4.1c";
    MinisignKey key = make_minisign_key(dir / "operator", "minisign");
};

TEST_F(EndToEnd, FirstRunCopiesTheTreeAndTheSecondDownloadsNothing) {
    NginxServer nginx(www);
    publish(nginx);

    const ProcessResult first = sync(nginx);
    ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
    expect_same_tree();
    // The manifest, its signature and one request for each file: 2 + 45 = 47, the empty file
    // included.
    EXPECT_EQ(nginx.requests().size(), 2 + game_files_below(source).size());

    // The log keeps growing, so the second run's requests are those after this position.
    const std::size_t before = nginx.requests().size();
    const ProcessResult second = sync(nginx);
    ASSERT_EQ(second.exit_status, 0) << second.err;
    const std::vector<std::string> requests = nginx.requests();
    // The order is checked too: the manifest first, then its signature, and nothing after them.
    EXPECT_THAT(std::vector<std::string>(requests.begin() + static_cast<long>(before), requests.end()),
                ElementsAre("/qel/manifest.json", "/qel/manifest.json.minisig"));
}

TEST_F(EndToEnd, ManyFilesInFlightOverEitherProtocol) {
    // HTTP/2: every request of the run on one connection. HTTP/1.1: a few connections side by side.
    for (const std::string protocol : {"http2", ""}) {
        SCOPED_TRACE(protocol.empty() ? "HTTP/1.1" : "HTTP/2");
        // Without this the second protocol would find a complete game and download no files.
        fs::remove_all(game);
        NginxServer nginx(www, "", protocol);
        publish(nginx);
        const ProcessResult result = sync(nginx);
        ASSERT_EQ(result.exit_status, 0) << result.err;
        expect_same_tree();
        EXPECT_EQ(nginx.requests().size(), 2 + game_files_below(source).size()); // each file once
        if (protocol.empty()) {
            EXPECT_EQ(nginx.protocols(), std::set<std::string>{"HTTP/1.1"});
            EXPECT_LE(nginx.connections(), static_cast<std::size_t>(HttpClient::MAX_CONNECTIONS));
            // More than one connection shows that files really travel side by side when HTTP/1.1
            // cannot share a connection between them.
            EXPECT_GT(nginx.connections(), 1u);
        } else {
            EXPECT_EQ(nginx.protocols(), std::set<std::string>{"HTTP/2.0"});
            EXPECT_EQ(nginx.connections(), 1u);
        }
    }
}

TEST_F(EndToEnd, NextRunFetchesExactlyWhatChanged) {
    NginxServer nginx(www);
    publish(nginx);
    ASSERT_EQ(sync(nginx).exit_status, 0);

    // One change on the operator's side, published anew, then three on the player's side: a
    // deleted file, a damaged one and a stray temporary. Only the first three may cause a
    // download.
    write_file(source / "Data" / "mapa č. 3.map", "a new version of the map");
    publish(nginx);
    fs::remove(game / "Data" / "mapa č. 7.map");
    // With the size unchanged, only a look at the content can tell that this file is wrong.
    write_file(game / "Qel.exe", test_content(300 * 1024, 99)); // same size, other content
    write_file(game / "Data" / "mapa č. 9.map.part", "left by an interrupted run");
    const std::size_t before = nginx.requests().size();

    const ProcessResult run = sync(nginx);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::vector<std::string> requests = nginx.requests();
    EXPECT_THAT(std::vector<std::string>(requests.begin() + static_cast<long>(before), requests.end()),
                UnorderedElementsAre("/qel/manifest.json", "/qel/manifest.json.minisig",
                                     "/files/Data/mapa č. 3.map", "/files/Data/mapa č. 7.map",
                                     "/files/Qel.exe"));
    // game_files_below() leaves out ".part" files, so the stray one does not upset this
    // comparison.
    expect_same_tree();
    // A temporary file beside a current file is no business of the run.
    EXPECT_EQ(read_file(game / "Data" / "mapa č. 9.map.part"), "left by an interrupted run");
}

TEST_F(EndToEnd, APatchOfABigFileFetchesOnlyThePartsItChanged) {
    NginxServer nginx(www);
    publish(nginx);
    ASSERT_EQ(sync(nginx).exit_status, 0);
    std::string big = read_file(source / "big.bin");
    // This flips one bit and moves nothing. The insertion below at 20 MiB shifts the last 4 MiB,
    // so the run has to recognize that unchanged data at a new offset.
    big[12 * MiB] ^= 1;
    big.insert(20 * MiB,
               "a hundred bytes or so that a patch inserts into the archive..........................");
    write_file(source / "big.bin", big);
    publish(nginx);
    const std::size_t before = nginx.requests().size();

    const ProcessResult run = sync(nginx);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    expect_same_tree();
    // The manifest, its signature, and the two changed places of the big file, one range request each.
    const std::vector<std::string> requests = nginx.requests();
    // The matcher counts repeats: exactly two requests for big.bin, neither one nor three.
    EXPECT_THAT(std::vector<std::string>(requests.begin() + static_cast<long>(before), requests.end()),
                UnorderedElementsAre("/qel/manifest.json", "/qel/manifest.json.minisig", "/files/big.bin",
                                     "/files/big.bin"));
}

TEST_F(EndToEnd, AKilledRunNeverLeavesAHalfFileInPlace) {
    // Slow enough that the kill lands in the middle of the large file.
    NginxServer nginx(www, "location = /files/big.bin { limit_rate 12m; }");
    publish(nginx);
    const std::string old_big = test_content(24 * MiB, 77);
    // The old file has the same 24 MiB as the new one but other content, so after the kill it is
    // the comparison of the bytes that shows which of them is in place.
    write_file(game / "big.bin", old_big);

    // Run in the background, so that the test can watch the files while the download goes on.
    BackgroundProcess run(sync_command(nginx));
    const fs::path part = game / "big.bin.part";
    bool killed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!killed && run.running() && std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        // The file in place keeps its old size until the rename of a complete download.
        ASSERT_EQ(fs::file_size(game / "big.bin", error), old_big.size());
        // While there is no ".part" file this returns the largest possible number and sets
        // `error`. The error has to be checked first, or that number would pass as 4 MiB received.
        const auto received = fs::file_size(part, error);
        if (!error && received >= 4 * MiB) {
            // SIGKILL cannot be caught, so the program gets no chance to tidy up. The status
            // follows the shell's convention: 128 + 9 = 137.
            EXPECT_EQ(run.stop(SIGKILL), 128 + SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(killed) << "the run ended before the large file was half done";
    EXPECT_TRUE(read_file(game / "big.bin") == old_big);
    const auto parts = files_below(game);
    // The interrupted download leaves a single temporary file in the whole game folder.
    EXPECT_EQ(
        std::count_if(parts.begin(), parts.end(), [](const std::string& f) { return f.ends_with(".part"); }),
        1);

    // A server without the speed limit finishes the job over what the killed run left, and the
    // temporary file must be gone afterwards.
    NginxServer fast(www);
    publish(fast);
    const ProcessResult again = sync(fast);
    ASSERT_EQ(again.exit_status, 0) << again.err;
    expect_same_tree();
    EXPECT_FALSE(fs::exists(part));
}

TEST_F(EndToEnd, AnOlderSignedReleaseIsRefusedAndTheNewerOneTakenAgain) {
    NginxServer nginx(www);
    publish(nginx, {"--sequence", "20"});
    ASSERT_EQ(sync(nginx).exit_status, 0);
    // The accepted release leaves its number in the game folder, and the next runs are measured
    // against it.
    EXPECT_EQ(read_file(game / ".qel-sequence"), "20\n");

    // The content changes along with the number, so a wrongly accepted release 19 would show in
    // the player's Qel.exe.
    write_file(source / "Qel.exe", "the operator's older program");
    publish(nginx, {"--sequence", "19"});
    // The signature on this manifest is valid; it is refused only because 19 is below the stored
    // 20.
    const ProcessResult replayed = sync(nginx);
    EXPECT_EQ(replayed.exit_status, 1);
    EXPECT_THAT(replayed.err, ::testing::HasSubstr("Server nabízí starší vydání aktualizace"));
    EXPECT_TRUE(read_file(game / "Qel.exe") == test_content(300 * 1024, 1));

    // The source still holds the changed Qel.exe. The same content that was refused as 19 is taken
    // as 21, and the stored number moves up with it.
    publish(nginx, {"--sequence", "21"});
    ASSERT_EQ(sync(nginx).exit_status, 0);
    expect_same_tree();
    EXPECT_EQ(read_file(game / ".qel-sequence"), "21\n");
}

} // namespace
