// The launcher's versions on a player's machine: where they live, which one a start runs (the newest intact
// one, passing over a damaged one and one that never came up), and which ones a start removes.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "manifest/sha1.h"
#include "self_update/version_folders.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The programs and libraries of release `sequence`: the program changes with every release, the library
// does not.
std::map<std::string, std::string> release_files(std::uint64_t sequence) {
    return {{"qel_launcher.exe", "the program, release " + std::to_string(sequence)},
            {"Qt6Core.dll", std::string(3000, 'q')},
            {"platforms/qwindows.dll", "the platform plug-in"}};
}

// A version folder as bring_release leaves it: the files and the release beside them.
void write_version(const fs::path& folder, std::uint64_t sequence,
                   const std::string& platform = "windows-x86_64") {
    json files = json::array();
    for (const auto& [path, content] : release_files(sequence)) {
        write_file(folder / path, content);
        files.push_back({{"path", path}, {"size", content.size()}, {"sha1", sha1_of_bytes(content)}});
    }
    const json release = {
        {"base_url", "https://games.example.cz/qel/launcher/"},
        {"launcher", {{"platform", platform}, {"version", "2." + std::to_string(sequence)}}},
        {"sequence", sequence},
        {"files", files}};
    write_file(folder / RELEASE_FILE, release.dump());
}

std::optional<std::uint64_t> started_sequence(const fs::path& installed, const fs::path& versions) {
    const std::optional<LauncherVersion> version = version_to_start(installed, versions, "windows-x86_64");
    if (!version)
        return std::nullopt;
    return version->release.sequence;
}

TEST(VersionsFolder, LiesInThePlayersOwnDataFolder) {
    const struct {
        Branch branch;
        std::map<std::string, std::string> environment;
        std::optional<std::string> home;
        std::optional<std::string> folder;
    } cases[] = {
        {Branch::windows,
         {{"LOCALAPPDATA", "C:\\Users\\hrac\\AppData\\Local"}},
         "C:\\Users\\hrac",
         "C:\\Users\\hrac\\AppData\\Local\\QeL Orvandel Launcher\\versions"},
        {Branch::windows, {}, "C:\\Users\\hrac", std::nullopt},
        {Branch::other, {{"XDG_DATA_HOME", "/data/hrac"}}, "/home/hrac", "/data/hrac/qel-launcher/versions"},
        {Branch::other,
         {{"XDG_DATA_HOME", "relative"}},
         "/home/hrac",
         "/home/hrac/.local/share/qel-launcher/versions"},
        {Branch::other, {}, "/home/hrac", "/home/hrac/.local/share/qel-launcher/versions"},
        {Branch::other, {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.value_or("none"));
        const auto variable = [&](const char* name) -> std::optional<std::string> {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? std::nullopt : std::optional(found->second);
        };
        EXPECT_EQ(versions_folder(c.branch, variable, c.home), c.folder);
    }
}

TEST(VersionToStart, IsTheNewestIntactOneOfTheInstalledAndThePlayersOwn) {
    TempDir dir;
    const fs::path installed = dir / "Program Files" / "QeL Orvandel Launcher";
    const fs::path versions = dir / "versions";
    write_version(installed, 5);
    EXPECT_EQ(started_sequence(installed, versions), 5u) << "no versions folder yet";

    write_version(versions / "6", 6);
    write_version(versions / "7.part", 7); // being brought
    write_version(versions / "9", 9, "linux-x86_64");
    EXPECT_EQ(started_sequence(installed, versions), 6u);

    // A version a virus scanner took a library from, or one whose file changed, is passed over.
    write_version(versions / "8", 8);
    fs::remove(versions / "8" / "Qt6Core.dll");
    EXPECT_EQ(started_sequence(installed, versions), 6u);
    write_file(versions / "6" / "platforms" / "qwindows.dll", "the platform plug-in, damaged");
    EXPECT_EQ(started_sequence(installed, versions), 5u);

    // A release folder under another name, or a newer installed one, counts by its release's sequence.
    write_version(versions / "10", 4);
    write_version(versions / "011", 11);
    EXPECT_EQ(started_sequence(installed, versions), 5u);
    write_version(installed, 12);
    EXPECT_EQ(started_sequence(installed, versions), 12u);
}

TEST(VersionToStart, PassesOverAVersionThatAStartRanAndThatNeverCameUp) {
    TempDir dir;
    const fs::path installed = dir / "installed";
    const fs::path versions = dir / "versions";
    write_version(installed, 5);
    write_version(versions / "6", 6);

    mark_starting(versions, 6);
    EXPECT_EQ(started_sequence(installed, versions), 6u) << "it may still be coming up";
    fs::last_write_time(versions / "starting-6", fs::file_time_type::clock::now() - std::chrono::minutes(5));
    EXPECT_EQ(started_sequence(installed, versions), 5u) << "it never came up";
    mark_started(versions, 6);
    EXPECT_EQ(started_sequence(installed, versions), 6u);
}

TEST(RemoveOldVersions, KeepsTheOneThatRunsTheOneThatCameUpBeforeAndNewerOnes) {
    TempDir dir;
    const fs::path versions = dir / "versions";
    for (const std::uint64_t sequence : {3, 4, 6, 7})
        write_version(versions / std::to_string(sequence), sequence);
    write_version(versions / "2.part", 2);
    write_version(versions / "8.part", 8);
    write_version(versions / "1.removing", 1);
    mark_started(versions, 3);
    mark_started(versions, 4);
    mark_started(versions, 6);

    remove_old_versions(versions, 6);
    EXPECT_THAT(files_below(versions),
                ::testing::IsSupersetOf({"4/release.json", "6/release.json", "7/release.json",
                                         "8.part/release.json", "started-4", "started-6"}));
    for (const char* gone : {"3", "2.part", "1.removing", "started-3"})
        EXPECT_FALSE(fs::exists(versions / gone)) << gone;
}

#ifdef _WIN32
TEST(RemoveOldVersions, LeavesAVersionWhoseFileAProgramHoldsForALaterStart) {
    TempDir dir;
    const fs::path versions = dir / "versions";
    for (const std::uint64_t sequence : {3, 4, 6})
        write_version(versions / std::to_string(sequence), sequence);
    mark_started(versions, 4);
    {
        // As a running launcher or a virus scanner holds its program. Windows refuses the rename of its
        // folder; wine renames it aside and then cannot delete the file.
        const File held = File::open_held(versions / "3" / "qel_launcher.exe");
        remove_old_versions(versions, 6);
        EXPECT_TRUE(fs::exists(versions / "3" / "qel_launcher.exe") ||
                    fs::exists(versions / "3.removing" / "qel_launcher.exe"));
        EXPECT_TRUE(fs::exists(versions / "6" / "qel_launcher.exe"));
    }
    remove_old_versions(versions, 6);
    EXPECT_FALSE(fs::exists(versions / "3"));
    EXPECT_FALSE(fs::exists(versions / "3.removing"));
    EXPECT_TRUE(fs::exists(versions / "4"));
}
#endif

} // namespace
