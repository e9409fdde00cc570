// The game folder a run holds: every file operation relative to it, wherever the folder goes meanwhile.

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/game_folder.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

TEST(GameFolder, WritesReplacesAndRemovesFilesBelowItself) {
    TempDir dir;
    fs::create_directories(dir / "game");
    const GameFolder folder(dir / "game");
    folder.create_folders(fs::path("Data") / "Mapy");
    folder.create_folders(fs::path("Data") / "Mapy"); // there already: fine
    File part = folder.create_new(fs::path("Data") / "Mapy" / "a.map.part");
    part.write_all(std::string("new map"));
    part.start_flush();
    part.flush_to_disk();
    part.close();
    write_file(dir / "game" / "Data" / "Mapy" / "a.map", "old map");
    folder.rename_over(fs::path("Data") / "Mapy" / "a.map.part", fs::path("Data") / "Mapy" / "a.map");
    folder.flush_folder(fs::path("Data") / "Mapy");
    folder.flush_folder({});
    EXPECT_EQ(read_file(dir / "game" / "Data" / "Mapy" / "a.map"), "new map");

    const PlaceStatus file = folder.status(fs::path("Data") / "Mapy" / "a.map");
    EXPECT_EQ(file.kind, PlaceStatus::Kind::file);
    EXPECT_EQ(file.size, 7u);
    EXPECT_EQ(folder.status("Data").kind, PlaceStatus::Kind::folder);
    EXPECT_EQ(folder.status("missing").kind, PlaceStatus::Kind::nothing);
    EXPECT_EQ(folder.status(fs::path("missing") / "deeper").kind, PlaceStatus::Kind::nothing);

    EXPECT_TRUE(folder.remove_file(fs::path("Data") / "Mapy" / "a.map"));
    EXPECT_FALSE(folder.remove_file(fs::path("Data") / "Mapy" / "a.map"));
    EXPECT_GT(folder.free_space(), 0u);
}

TEST(GameFolder, PutsManyWrittenFilesOnTheDiskWithOneFlush) {
    TempDir dir;
    fs::create_directories(dir / "game");
    const GameFolder folder(dir / "game");
    folder.create_folders("Data");
    std::vector<fs::path> written;
    for (int i = 0; i < 3; ++i) {
        written.push_back(fs::path("Data") / ("f" + std::to_string(i) + ".part"));
        File part = folder.create_new(written.back());
        part.write_all(std::string(5000 + i, 'x'));
        part.write_out();
        part.close();
    }
    folder.flush_written(written);
    folder.flush_written({}); // nothing to flush
    for (const fs::path& part : written)
        folder.rename_over(part, fs::path(part).replace_extension());
    folder.flush_folder("Data");
    folder.flush_folder({});
    EXPECT_EQ(read_file(dir / "game" / "Data" / "f2"), std::string(5002, 'x'));
}

TEST(GameFolder, AFolderToFlushThatIsGoneIsAFailureNamingIt) {
    TempDir dir;
    fs::create_directories(dir / "game");
    const GameFolder folder(dir / "game");
#ifdef _WIN32
    folder.flush_folder("gone"); // each rename is written through: nothing to flush
#else
    EXPECT_THAT([&] { folder.flush_folder("gone"); },
                ThrowsMessage<FileError>(HasSubstr((dir / "game" / "gone").string())));
#endif
}

TEST(GameFolder, NamesThePlaceAsThePlayerWroteTheFolderWhenAFileStandsInTheWay) {
    TempDir dir;
    write_file(dir / "game" / "Data", "a file, not a folder");
    const GameFolder folder(dir / "game");
    EXPECT_THAT([&] { folder.create_folders(fs::path("Data") / "Mapy"); },
                ThrowsMessage<FileError>(HasSubstr("Cesta " + (dir / "game" / "Data").string() +
                                                   " vede přes soubor tam, kde má být složka.")));
    try {
        folder.create_folders(fs::path("Data") / "Mapy");
    } catch (const FileError& error) {
        EXPECT_EQ(error.problem, FileProblem::not_a_folder);
    }
}

#ifdef _WIN32
TEST(GameFolder, KeepsTheFolderFromBeingRenamedWhileItIsHeld) {
    if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        GTEST_SKIP() << "wine lets a folder be renamed whatever its open handles allow";
    TempDir dir;
    fs::create_directories(dir / "game");
    {
        const GameFolder folder(dir / "game");
        std::error_code error;
        fs::rename(dir / "game", dir / "renamed", error);
        EXPECT_TRUE(error);
        EXPECT_TRUE(fs::is_directory(dir / "game"));
    }
    fs::rename(dir / "game", dir / "renamed");
}
#else
TEST(GameFolder, FollowsTheFolderItHoldsWhenItIsRenamed) {
    TempDir dir;
    fs::create_directories(dir / "game");
    const GameFolder folder(dir / "game");
    fs::rename(dir / "game", dir / "renamed");
    folder.create_folders("Data");
    folder.create_new(fs::path("Data") / "a.dat").close();
    EXPECT_TRUE(fs::exists(dir / "renamed" / "Data" / "a.dat"));
    EXPECT_FALSE(fs::exists(dir / "game"));
}
#endif

} // namespace

namespace {

TEST(GameFolder, TellsAFileOfItsOwnFromALeftoverThatIsNoneOfItsBusiness) {
    TempDir dir;
    fs::create_directories(dir / "game" / "folder");
    write_file(dir / "game" / "own", "12345");
    write_file(dir / "game" / "read-only", "x");
    fs::permissions(dir / "game" / "read-only", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    write_file(dir / "backup", "a backup that shares the file");
    fs::create_hard_link(dir / "backup", dir / "game" / "second name");
#ifndef _WIN32
    fs::create_symlink(dir / "backup", dir / "game" / "link");
#endif
    const GameFolder folder(dir / "game");
    const struct {
        const char* name;
        PlaceStatus::Kind kind;
    } cases[] = {
        {"own", PlaceStatus::Kind::file},
        {"read-only", PlaceStatus::Kind::other},
        {"second name", PlaceStatus::Kind::other},
#ifndef _WIN32
        {"link", PlaceStatus::Kind::other},
#endif
        {"folder", PlaceStatus::Kind::folder},
        {"missing", PlaceStatus::Kind::nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(folder.own_file_status(c.name).kind, c.kind);
    }
    EXPECT_EQ(folder.own_file_status("own").size, 5u);
    // Such a leftover is removed, read-only or not, and what it shared stays.
    for (const char* name : {"read-only", "second name"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(folder.remove_file(name));
        EXPECT_FALSE(fs::exists(dir / "game" / name));
    }
    EXPECT_EQ(read_file(dir / "backup"), "a backup that shares the file");
}

} // namespace
