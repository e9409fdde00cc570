// The launcher's own update against the in-process HTTPS server, with releases signed by minisign: what it
// refuses (and that nothing changes then), a release that changes only the program (only that program
// crosses the network), and the update killed at random moments, after each of which a start runs the old
// version or the new one, whole, never a mix.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "self_update/launcher_update.h"
#include "self_update/version_folders.h"
#include "support/game_fixtures.h"
#include "support/minisign.h"
#include "support/process.h"
#include "support/sync_runs.h"
#include "sync/manifest_signature.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t KiB = 1024;
// 2027-01-15 08:00:00 UTC, the calendar clock of every look.
constexpr std::int64_t NOW = 1800000000;
const std::string RELEASE_PATH = "/launcher/" + std::string(THIS_PLATFORM) + "/manifest.json";
const std::string FILES_PATH = "/launcher/" + std::string(THIS_PLATFORM) + "/files/";

// How many kills the loop makes; QEL_UPDATE_KILLS changes it.
int kill_count() {
    const char* value = std::getenv("QEL_UPDATE_KILLS");
    return value ? std::atoi(value) : 200;
}

// The files of release `sequence`: a program that changes with every release, Qt's library that does not.
std::map<std::string, std::string> release_files(std::uint64_t sequence) {
    return {{"qel_launcher.exe", test_content(300 * KiB + sequence, static_cast<int>(sequence))},
            {"qel_sync.exe", test_content(200 * KiB, 77)},
            {"Qt6Core.dll", test_content(2048 * KiB, 78)},
            {"platforms/qwindows.dll", test_content(400 * KiB, 79)}};
}

class LauncherUpdateTest : public ::testing::Test {
protected:
    // The manifest of release `sequence` for `platform`, its files below "/launcher/.../files/<sequence>/",
    // with the top-level keys of `extra`.
    std::string release_manifest(std::uint64_t sequence, const std::map<std::string, std::string>& files,
                                 const std::string& platform = std::string(THIS_PLATFORM),
                                 const json& extra = json::object()) {
        const std::string base = FILES_PATH + std::to_string(sequence) + "/";
        json entries = json::array();
        for (const auto& [path, content] : files) {
            server.serve(base + path, content);
            entries.push_back(entry_for(path, content));
        }
        json document = {
            {"base_url", server.url(base)},
            {"launcher", {{"platform", platform}, {"version", "2.7." + std::to_string(sequence)}}},
            {"sequence", sequence},
            {"files", entries}};
        for (const auto& [name, value] : extra.items())
            document[name] = value;
        return document.dump();
    }

    // Serves `manifest` as the release, signed by `signer`.
    void publish(const std::string& manifest, const MinisignKey& signer) {
        server.serve(RELEASE_PATH, manifest);
        server.serve(RELEASE_PATH + ".minisig", sign_text(signer, manifest));
    }

    // The installed launcher: release 5's files and release.
    void install() {
        for (const auto& [path, content] : release_files(5))
            write_file(installed / path, content);
        write_file(installed / RELEASE_FILE, release_manifest(5, release_files(5)));
    }

    LauncherUpdate update() const {
        LauncherUpdate look{settings_for(server, 5), installed, versions};
        look.settings.manifest_urls = {server.url(RELEASE_PATH)};
        look.settings.public_keys = {key.public_key};
        look.settings.calendar_clock = [] { return NOW; };
        return look;
    }

    // The sequence a start runs, with every file of that version checked against release `sequence`.
    std::uint64_t started() const {
        const std::optional<LauncherVersion> version = version_to_start(installed, versions, THIS_PLATFORM);
        if (!version)
            return 0;
        for (const auto& [path, content] : release_files(version->release.sequence))
            EXPECT_TRUE(read_file(version->folder / path) == content) << path;
        return version->release.sequence;
    }

    TestServer server;
    TempDir dir;
    fs::path installed = dir / "Program Files" / "QeL Orvandel Launcher";
    fs::path versions = dir / "LocalAppData" / "QeL Orvandel Launcher" / "versions";
    MinisignKey key = make_minisign_key(dir / "keys", "operator");
    MinisignKey other = make_minisign_key(dir / "keys", "someone");
};

TEST_F(LauncherUpdateTest, BringsANewerReleaseFetchingOnlyWhatChanged) {
    install();
    publish(release_manifest(6, release_files(6)), key);
    const std::optional<LauncherRelease> ready = update_launcher(update());
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->sequence, 6u);
    EXPECT_EQ(ready->version, "2.7.6");
    EXPECT_EQ(started(), 6u);
    // Qt and the tool are as they were: taken from the version that runs, not fetched.
    EXPECT_EQ(server.requests(FILES_PATH + "6/qel_launcher.exe"), 1);
    for (const char* same : {"qel_sync.exe", "Qt6Core.dll", "platforms/qwindows.dll"})
        EXPECT_EQ(server.requests(FILES_PATH + "6/" + same), 0) << same;
    EXPECT_EQ(read_file(versions / "6" / RELEASE_FILE), release_manifest(6, release_files(6)));

    // Once it is there, another look fetches nothing more.
    const int before = server.total_requests();
    EXPECT_EQ(update_launcher(update())->sequence, 6u);
    EXPECT_EQ(server.total_requests(), before + 2) << "the release and its signature";
}

// The operator's road: qel_publish puts the folder a player runs the launcher from out as a release of the
// launcher, qel_check passes it as the launchers of its platform take it, and the update takes it, patching
// the changed program by its chunks.
TEST_F(LauncherUpdateTest, TakesAReleaseThatQelPublishPutOutAndQelCheckPassed) {
    install();
    const fs::path player = dir / "player";
    const fs::path public_dir = dir / "public";
    std::map<std::string, std::string> files = release_files(5);
    // A program changed in one place, as a fix changes it; Qt as it was.
    std::string& program = files["qel_launcher.exe"];
    program.replace(150 * KiB, 12, "a small fix!");
    for (const auto& [path, content] : files)
        write_file(player / path, content);
    fs::create_directories(public_dir);
    const std::string base = "/launcher/" + std::string(THIS_PLATFORM) + "/";
    const ProcessResult published =
        run_process({QEL_PUBLISH_PATH, "--base-url", server.url(base), "--key", key.secret_file.string(),
                     "--sequence", "6", "--launcher", std::string(THIS_PLATFORM), "--launcher-version",
                     "2.7.6", player.string(), public_dir.string()});
    ASSERT_EQ(published.exit_status, 0) << published.err << published.out;
    for (const auto& item : fs::recursive_directory_iterator(public_dir))
        if (fs::is_regular_file(item.path())) // links followed, as a web server follows them
            server.serve(base + item.path().lexically_relative(public_dir).generic_string(),
                         read_file(item.path()));

    const auto check = [&](const std::string& platform) {
        return run_process({QEL_CHECK_PATH, "--manifest-url", server.url(RELEASE_PATH), "--ca-file",
                            server.ca_file(), "--public-key", key.public_key, "--launcher", platform});
    };
    const ProcessResult passed = check(std::string(THIS_PLATFORM));
    EXPECT_EQ(passed.exit_status, 0) << passed.out << passed.err;
    EXPECT_THAT(passed.out,
                ::testing::HasSubstr("Vydání spouštěče 2.7.6 pro " + std::string(THIS_PLATFORM) + "."));
    const ProcessResult other_platform = check("macos-arm64");
    EXPECT_EQ(other_platform.exit_status, 1);
    EXPECT_THAT(other_platform.out, ::testing::HasSubstr("pro jinou platformu"));

    const int before = server.total_requests();
    const std::optional<LauncherRelease> ready = update_launcher(update());
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->version, "2.7.6");
    const std::optional<LauncherVersion> version = version_to_start(installed, versions, THIS_PLATFORM);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->release.sequence, 6u);
    for (const auto& [path, content] : files)
        EXPECT_TRUE(read_file(version->folder / path) == content) << path;
    // What crossed the network: the release, its signature and a range or two of the program.
    std::size_t file_requests = 0;
    const std::vector<SeenRequest> seen = server.seen();
    for (std::size_t i = static_cast<std::size_t>(before); i < seen.size(); ++i)
        if (seen[i].target.find("/files/") != std::string::npos) {
            ++file_requests;
            EXPECT_THAT(seen[i].target, ::testing::EndsWith("qel_launcher.exe"));
            EXPECT_FALSE(seen[i].range.empty()) << "a patch, not the whole program";
        }
    EXPECT_GE(file_requests, 1u);
}

TEST_F(LauncherUpdateTest, RefusesWhatItMustNotRunAndChangesNothing) {
    const auto files = release_files(6);
    std::map<std::string, std::string> wrong = files;
    const struct {
        const char* name;
        std::function<void()> publish_it;
        std::function<void(LauncherUpdate&)> change_look;
        std::string refusal;
    } cases[] = {
        {"signed by no pinned key",
         [&] { publish(release_manifest(6, files), other); },
         {},
         "aktualizaci odmítl"},
        {"a signature that does not hold",
         [&] {
             publish(release_manifest(6, files), key);
             server.serve(RELEASE_PATH + ".minisig", sign_text(key, "another release"));
         },
         {},
         "Aktualizace nepochází od provozovatele hry"},
        {"an old release replayed", [&] { publish(release_manifest(4, files), key); }, {}, "není novější"},
        {"the release that runs, replayed",
         [&] { publish(release_manifest(5, release_files(5)), key); },
         {},
         "není novější"},
        {"another platform's",
         [&] { publish(release_manifest(6, files, "macos-arm64"), key); },
         {},
         "pro jinou platformu"},
        {"expired",
         [&] {
             publish(release_manifest(6, files, std::string(THIS_PLATFORM),
                                      {{"expires", "2027-01-01T00:00:00Z"}}),
                     key);
         },
         {},
         "prošlá"},
        {"no launcher release at all",
         [&] {
             json game = json::parse(release_manifest(6, files));
             game.erase("launcher");
             publish(game.dump(), key);
         },
         {},
         "nenabízí vydání spouštěče"},
        {"larger than a launcher can be",
         [&] {
             json big = json::parse(release_manifest(6, files));
             big["files"][0]["size"] = MAX_RELEASE_BYTES + 1;
             publish(big.dump(), key);
         },
         {},
         "víc než"},
        {"files that are not the ones listed",
         [&] {
             publish(release_manifest(6, files), key);
             server.serve(FILES_PATH + "6/qel_launcher.exe", "another program");
         },
         {},
         "Hash nesouhlasí"},
        {"a build that pins no key", [&] { publish(release_manifest(6, files), key); },
         [](LauncherUpdate& look) { look.settings.public_keys.clear(); }, "bez připnutého klíče"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "Program Files");
        fs::remove_all(versions);
        install();
        c.publish_it();
        LauncherUpdate look = update();
        if (c.change_look)
            c.change_look(look);
        EXPECT_THAT([&] { update_launcher(look); },
                    ::testing::ThrowsMessage<std::exception>(::testing::HasSubstr(c.refusal)));
        EXPECT_EQ(started(), 5u);
        for (const auto& [path, content] : release_files(5))
            EXPECT_TRUE(read_file(installed / path) == content) << path;
        EXPECT_FALSE(fs::exists(versions / "6")) << "no version a start runs";
    }
}

TEST_F(LauncherUpdateTest, KilledAtAnyMomentLeavesAStartTheOldVersionOrTheNewOneWhole) {
    install();
    // Each file trickles, so that the kills land in every step of the look.
    const auto trickled = [&](std::uint64_t sequence) {
        const std::string manifest = release_manifest(sequence, release_files(sequence));
        for (const auto& [path, content] : release_files(sequence)) {
            Reply slow = Reply::ok(content);
            slow.trickle_piece = 64 * KiB;
            slow.trickle_delay = std::chrono::milliseconds(1);
            server.script(FILES_PATH + std::to_string(sequence) + "/" + path, {slow});
        }
        publish(manifest, key);
    };
    const std::vector<std::string> probe = {UPDATE_PROBE_PATH, server.url(RELEASE_PATH), server.ca_file(),
                                            key.public_key,    installed.string(),       versions.string()};
    trickled(6);
    const auto begun = Clock::now();
    ASSERT_EQ(run_process(probe).exit_status, 0);
    const auto look_time = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begun);
    ASSERT_EQ(started(), 6u);

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> moment(0, look_time.count());
    std::uint64_t newest = 6;
    std::uint64_t seen_before = 6;
    const int kills = kill_count();
    for (int kill = 1; kill <= kills; ++kill) {
        // Every tenth kill, the look before it is let finish and the next release is published: the kills
        // then land in the removal of old versions too.
        if (kill % 10 == 0) {
            ASSERT_EQ(run_process(probe).exit_status, 0) << "after kill " << kill;
            ASSERT_EQ(started(), newest);
            mark_started(versions, newest);
            trickled(++newest);
        }
        BackgroundProcess look(probe);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        look.stop(SIGKILL);
        const std::uint64_t now = started();
        ASSERT_TRUE(now == newest || now == newest - 1) << "after kill " << kill << ": " << now;
        ASSERT_GE(now, seen_before) << "a start went back after kill " << kill;
        seen_before = now;
    }
    ASSERT_EQ(run_process(probe).exit_status, 0);
    EXPECT_EQ(started(), newest);
    std::printf("%d kills, a look taking %ld ms; every start ran one whole version\n", kills,
                static_cast<long>(look_time.count() / 1000));
}

// qel_start as the Start menu runs it, with a stand-in launcher in each version that says which one ran.
TEST(Starter, RunsTheNewestIntactVersionAndMarksItsStart) {
    TempDir dir;
    const fs::path installed = dir / "installed";
    const fs::path data = dir / "data";
    const fs::path versions = data / "qel-launcher" / "versions";
    const fs::path ran = dir / "ran";
    fs::create_directories(installed);
    fs::copy_file(QEL_START_PATH, installed / "qel_start");
    // A version whose launcher writes its sequence into `ran`.
    const auto write_version = [&](const fs::path& folder, std::uint64_t sequence) {
        const std::string launcher =
            "#!/bin/sh\necho " + std::to_string(sequence) + " > '" + ran.string() + "'\n";
        write_file(folder / "qel_launcher", launcher);
        fs::permissions(folder / "qel_launcher", fs::perms::owner_all);
        const json release = {
            {"base_url", "https://games.example.cz/qel/launcher/"},
            {"launcher", {{"platform", THIS_PLATFORM}, {"version", "2.7." + std::to_string(sequence)}}},
            {"sequence", sequence},
            {"files", {entry_for("qel_launcher", launcher)}}};
        write_file(folder / RELEASE_FILE, release.dump());
    };
    const auto start = [&] {
        fs::remove(ran);
        const ScopedEnvironment data_home("XDG_DATA_HOME", data.string());
        const ProcessResult result = run_process({(installed / "qel_start").string()});
        EXPECT_EQ(result.exit_status, 0) << result.err;
        for (int wait = 0; wait < 500 && !fs::exists(ran); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the line written whole
        return read_file(ran);
    };

    write_version(installed, 5);
    EXPECT_EQ(start(), "5\n");
    write_version(versions / "6", 6);
    EXPECT_EQ(start(), "6\n");
    EXPECT_TRUE(fs::exists(versions / "starting-6"));
    fs::remove(versions / "6" / "qel_launcher");
    EXPECT_EQ(start(), "5\n") << "a damaged version is passed over";
}

} // namespace
