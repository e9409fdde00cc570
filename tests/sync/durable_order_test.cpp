// The order in which a run puts its files on the disk, read from the system calls qel_sync makes (strace),
// not only from what the folder holds at the end: no rename over a file before a flush that covers the last
// write of its new version; every folder a file was renamed into flushed after that rename, and so are the
// folders above it up to the game folder itself; the folder's sequence record renamed into place only once
// the first files of its release are on the disk; and a run that fails puts what it verified in place, after
// its flush, before it ends.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/minisign.h"
#include "support/process.h"
#include "support/published_game.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/traced.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t MiB = 1024 * 1024;

// One system call as strace saw it, from the line it began on to the line of its result.
struct Call {
    std::size_t begun = 0;
    std::size_t ended = 0;
    std::string name;
    std::string arguments;
    std::string result;
};

// The calls of a log written by "strace -f -qq -y", a call that another thread interrupted joined up with
// its end.
std::vector<Call> read_calls(const std::string& log) {
    static const std::regex whole(R"(^(\d+) +(\w+)\((.*)\) += (.*)$)");
    static const std::regex begins(R"(^(\d+) +(\w+)\((.*) <unfinished \.\.\.>$)");
    static const std::regex resumes(R"(^(\d+) +<\.\.\. (\w+) resumed>(.*)\) += (.*)$)");
    std::vector<Call> calls;
    std::map<std::string, Call> unfinished; // by thread
    std::size_t at = 0;
    for (const std::string& line : lines_of(log)) {
        ++at;
        std::smatch match;
        if (std::regex_match(line, match, whole)) {
            calls.push_back({at, at, match[2], match[3], match[4]});
        } else if (std::regex_match(line, match, begins)) {
            unfinished[match[1]] = {at, at, match[2], match[3], ""};
        } else if (std::regex_match(line, match, resumes) && unfinished.contains(match[1])) {
            Call call = unfinished[match[1]];
            unfinished.erase(match[1]);
            call.ended = at;
            call.arguments += match[3];
            call.result = match[4];
            calls.push_back(call);
        }
    }
    return calls;
}

// The paths strace shows for the descriptors among a call's arguments ("7</game/a.part>"), in order.
std::vector<fs::path> descriptor_paths(const std::string& arguments) {
    static const std::regex descriptor(R"(\d+<([^>]*)>)");
    std::vector<fs::path> paths;
    for (auto match = std::sregex_iterator(arguments.begin(), arguments.end(), descriptor);
         match != std::sregex_iterator(); ++match)
        paths.emplace_back((*match)[1].str());
    return paths;
}

// The quoted strings among a call's arguments, in order.
std::vector<std::string> quoted(const std::string& arguments) {
    static const std::regex text(R"re("((?:[^"\\]|\\.)*)")re");
    std::vector<std::string> texts;
    for (auto match = std::sregex_iterator(arguments.begin(), arguments.end(), text);
         match != std::sregex_iterator(); ++match)
        texts.push_back((*match)[1].str());
    return texts;
}

// What a run did to the disk, in the order it happened.
struct DiskLog {
    struct Rename {
        std::size_t begun, ended;
        fs::path from, to;
    };
    struct Flush {
        std::size_t begun, ended;
        std::optional<fs::path> file; // none: the whole file system (syncfs)
    };
    std::vector<Rename> renames;
    std::vector<Flush> flushes;
    std::map<fs::path, std::vector<std::size_t>> writes; // the end of each write to a file

    explicit DiskLog(const std::vector<Call>& calls) {
        for (const Call& call : calls) {
            if (call.result.starts_with("-1"))
                continue;
            const std::vector<fs::path> descriptors = descriptor_paths(call.arguments);
            if ((call.name == "write" || call.name == "pwrite64") && !descriptors.empty())
                writes[descriptors[0]].push_back(call.ended);
            else if ((call.name == "fsync" || call.name == "fdatasync") && !descriptors.empty())
                flushes.push_back({call.begun, call.ended, descriptors[0]});
            else if (call.name == "syncfs")
                flushes.push_back({call.begun, call.ended, std::nullopt});
            else if ((call.name == "renameat" || call.name == "renameat2") && descriptors.size() >= 2) {
                const std::vector<std::string> names = quoted(call.arguments);
                if (names.size() >= 2)
                    renames.push_back(
                        {call.begun, call.ended, descriptors[0] / names[0], descriptors[1] / names[1]});
            }
        }
    }

    // The end of the last write to `file` before `moment`; 0 when there was none.
    std::size_t last_write(const fs::path& file, std::size_t moment) const {
        std::size_t last = 0;
        if (const auto found = writes.find(file); found != writes.end())
            for (const std::size_t end : found->second)
                if (end < moment)
                    last = end;
        return last;
    }

    // True when a flush of `file` (or of its whole file system) began after `after` and ended before
    // `before`.
    bool flushed_between(const fs::path& file, std::size_t after, std::size_t before) const {
        for (const Flush& flush : flushes)
            if (flush.begun > after && flush.ended < before && (!flush.file || *flush.file == file))
                return true;
        return false;
    }

    // True when the folder `folder` itself was flushed after `after`.
    bool folder_flushed_after(const fs::path& folder, std::size_t after) const {
        for (const Flush& flush : flushes)
            if (flush.begun > after && flush.file && *flush.file == folder)
                return true;
        return false;
    }
};

// Every rename over a file of `game` was preceded by a flush of its new version's last write, and followed
// by flushes of its folder and of every folder above it up to `game`.
void expect_durable_order(const DiskLog& disk, const fs::path& game) {
    for (const DiskLog::Rename& rename : disk.renames) {
        SCOPED_TRACE(rename.to.string());
        const std::size_t written = disk.last_write(rename.from, rename.begun);
        EXPECT_GT(written, 0u) << "no write of " << rename.from << " seen";
        EXPECT_TRUE(disk.flushed_between(rename.from, written, rename.begun))
            << "renamed before its last write was flushed";
        for (fs::path folder = rename.to.parent_path();; folder = folder.parent_path()) {
            EXPECT_TRUE(disk.folder_flushed_after(folder, rename.ended))
                << folder << " not flushed after the rename";
            if (folder == game || folder == folder.parent_path())
                break;
        }
    }
}

class DurableOrder : public ::testing::Test {
protected:
    void SetUp() override {
        clear_proxy_variables();
        if (!strace_works())
            GTEST_SKIP() << "strace cannot trace programs here";
    }

    // Serves `files` (path, content) and a manifest of them signed by the test's key, release `sequence`.
    void publish(const std::vector<std::pair<std::string, std::string>>& files, int sequence) {
        json entries = json::array();
        for (const auto& [path, content] : files) {
            server.serve("/files/" + path, content);
            entries.push_back(entry_for(path, content));
        }
        const std::string manifest =
            json{{"base_url", server.url("/files/")}, {"sequence", sequence}, {"files", entries}}.dump();
        server.serve(MANIFEST_PATH, manifest);
        server.serve(MANIFEST_PATH + ".minisig", sign_text(key, manifest));
    }

    // One qel_sync run into the game folder under strace; the calls it made.
    std::vector<Call> traced_sync(int expected_exit_status) {
        const ProcessResult result =
            run_traced({"-f", "-y", "-o", (dir / "strace.log").string(), "-e",
                        "trace=write,pwrite64,fsync,fdatasync,syncfs,renameat,renameat2"},
                       qel_sync_command(server, game, {"--public-key", key.public_key}));
        EXPECT_EQ(result.exit_status, expected_exit_status) << result.err << result.out;
        return read_calls(read_file(dir / "strace.log"));
    }

    TestServer server;
    TempDir dir;
    fs::path game = dir / "game";
    MinisignKey key = make_minisign_key(dir / "keys", "operator");
};

// Small files in new folders three deep, one big enough to be a batch of its own, small ones after it, and a
// file the run replaces.
std::vector<std::pair<std::string, std::string>> game_files() {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 30; ++i)
        files.emplace_back("Data/Mapy/Les/m" + std::to_string(i) + ".map", test_content(4096 + i, i));
    files.emplace_back("Data/big.pak", test_content(9 * MiB, 100));
    for (int i = 0; i < 10; ++i)
        files.emplace_back("Data/Zvuky/z" + std::to_string(i) + ".ogg", test_content(20000 + i, 200 + i));
    files.emplace_back("Qel.exe", test_content(300000, 300));
    return files;
}

TEST_F(DurableOrder, NoRenameBeforeItsFlushAndEveryFolderUpToTheGameFolderFlushedAfterIt) {
    write_file(game / "Qel.exe", "the old program");
    const auto files = game_files();
    publish(files, 7);

    const DiskLog disk(traced_sync(0));
    for (const auto& [path, content] : files)
        ASSERT_TRUE(read_file(game / path) == content) << path;
    std::set<fs::path> renamed;
    for (const DiskLog::Rename& rename : disk.renames)
        renamed.insert(rename.to);
    for (const auto& [path, content] : files)
        EXPECT_TRUE(renamed.contains(game / path)) << path << " not renamed into place";
    expect_durable_order(disk, game);
    // A flush per batch, not per file: the maps before the big file, the big file, the files after it.
    const auto data_flushes =
        std::count_if(disk.flushes.begin(), disk.flushes.end(),
                      [](const DiskLog::Flush& f) { return !f.file || f.file->extension() == ".part"; });
    EXPECT_EQ(data_flushes, 3) << "for " << files.size() << " files";

    // The sequence record goes into place once the first files of its release are on the disk, not before.
    const auto record = std::find_if(disk.renames.begin(), disk.renames.end(), [&](const DiskLog::Rename& r) {
        return r.to == game / ".qel-sequence";
    });
    ASSERT_NE(record, disk.renames.end()) << "the sequence was not recorded";
    EXPECT_EQ(read_file(game / ".qel-sequence"), "7\n");
    bool vouched = false;
    for (const auto& [path, content] : files) {
        const fs::path part = fs::path(game / path).concat(".part");
        const std::size_t written = disk.last_write(part, record->begun);
        vouched = vouched || (written > 0 && disk.flushed_between(part, written, record->begun));
    }
    EXPECT_TRUE(vouched) << "the sequence was recorded before any file of its release was on the disk";
}

TEST_F(DurableOrder, ARunThatFailsPutsWhatItVerifiedInPlaceAfterItsFlushBeforeItEnds) {
    auto files = game_files();
    files.resize(20); // small files only, one batch that the run's end puts in place
    files.emplace_back("Data/Mapy/blocked.map", "a file whose place a folder takes");
    fs::create_directories(game / "Data" / "Mapy" / "blocked.map");
    publish(files, 8);

    const DiskLog disk(traced_sync(1));
    for (std::size_t i = 0; i + 1 < files.size(); ++i)
        EXPECT_TRUE(read_file(game / files[i].first) == files[i].second) << files[i].first;
    EXPECT_EQ(disk.renames.size(), files.size()); // the sequence record and every file before the failure
    expect_durable_order(disk, game);
}

} // namespace
