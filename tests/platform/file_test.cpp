// File access shared by the sync and the shortcut: what it does with the odd things that may stand where a
// file is expected.

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// The text of a failure because a folder stands at `path`: a Czech sentence naming it, which says it all.
::testing::Matcher<std::string> folder_in_the_way(const fs::path& path) {
#ifdef _WIN32
    return HasSubstr(path.string()); // Windows says "access denied" to a folder treated as a file
#else
    return StrEq("Na místě souboru " + path.string() + " je složka. Přesuň ji nebo smaž a zkus to znovu.");
#endif
}

TEST(File, WritesAndReadsBytesExactlyAsTheyAre) {
    // No line-end translation, no end at Ctrl-Z, no end at NUL: a game file is stored byte for byte.
    TempDir dir;
    const std::string bytes("a\r\nb\nc\x1a"
                            "d\0e\r",
                            10);
    File out = File::create_new(dir / "binary.dat");
    out.write_all(bytes);
    out.close();
    File in = File::open_for_reading(dir / "binary.dat");
    char buffer[64];
    std::string read;
    while (const std::size_t count = in.read_some(buffer))
        read.append(buffer, count);
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(fs::file_size(dir / "binary.dat"), bytes.size());
    EXPECT_THROW(File::create_new(dir / "binary.dat"), std::runtime_error); // it exists now
}

TEST(OpenForReading, RefusesAFolder) {
    TempDir dir;
    EXPECT_THAT([&] { File::open_for_reading(dir.path()); },
                ThrowsMessage<std::runtime_error>(HasSubstr(dir.path().string())));
}

TEST(RemoveFile, RemovesAFileButNoFolder) {
    TempDir dir;
    write_file(dir / "file", "x");
    EXPECT_TRUE(remove_file(dir / "file"));
    EXPECT_FALSE(fs::exists(dir / "file"));
    EXPECT_FALSE(remove_file(dir / "missing"));
    fs::create_directories(dir / "folder");
    EXPECT_THAT([&] { remove_file(dir / "folder"); },
                ThrowsMessage<std::runtime_error>(folder_in_the_way(dir / "folder")));
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST(FlushFolder, FlushesAFolderAndNamesOneThatIsNotThere) {
    TempDir dir;
    write_file(dir / "file", "x");
    flush_folder(dir.path());
#ifndef _WIN32 // where there is nothing to flush, there is nothing to fail
    EXPECT_THAT([&] { flush_folder(dir / "missing"); },
                ThrowsMessage<std::runtime_error>(HasSubstr((dir / "missing").string())));
    EXPECT_THAT([&] { flush_folder(dir / "file"); },
                ThrowsMessage<std::runtime_error>(HasSubstr((dir / "file").string())));
#endif
}

#ifndef _WIN32 // named pipes and symbolic links as Linux has them

TEST(OpenForReading, RefusesWhatIsNoRegularFileWithoutWaiting) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    fs::create_directories(dir / "folder");
    fs::create_symlink("pipe", dir / "link to pipe");
    for (const char* name : {"pipe", "link to pipe", "folder"}) {
        SCOPED_TRACE(name);
        // A pipe without a writer would hold a plain open() forever.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(File::open_for_reading(dir / name), std::runtime_error);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    EXPECT_THAT(
        [&] { File::open_for_reading(dir / "pipe"); },
        ThrowsMessage<std::runtime_error>(StrEq("Není obyčejný soubor (" + (dir / "pipe").string() + ")")));
}

TEST(OpenForReading, ReadsARegularFileThroughALink) {
    TempDir dir;
    write_file(dir / "a", "content");
    fs::create_symlink("a", dir / "link");
    File file = File::open_for_reading(dir / "link");
    char buffer[16];
    EXPECT_EQ(file.read_some(buffer), 7u);
    EXPECT_EQ(std::string(buffer, 7), "content");
}

TEST(CreateNew, NeverWritesThroughALink) {
    TempDir dir;
    write_file(dir / "outside", "kept");
    fs::create_symlink(dir / "outside", dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    for (const char* name : {"link", "dangling"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(File::create_new(dir / name), std::runtime_error);
    }
    EXPECT_EQ(read_file(dir / "outside"), "kept");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(RemoveFile, RemovesLinksAndPipesButNotWhatTheyLeadTo) {
    TempDir dir;
    write_file(dir / "file", "x");
    write_file(dir / "target", "kept");
    fs::create_symlink("target", dir / "link");
    fs::create_symlink("nowhere", dir / "dangling");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    for (const char* name : {"file", "link", "dangling", "pipe"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(remove_file(dir / name));
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name)));
    }
    EXPECT_EQ(read_file(dir / "target"), "kept"); // a link goes, not what it leads to
}

#endif

TEST(RenameOver, ReplacesTheFileInPlaceAndNamesItOnFailure) {
    TempDir dir;
    write_file(dir / "new", "new");
    write_file(dir / "old", "old");
    rename_over(dir / "new", dir / "old");
    EXPECT_EQ(read_file(dir / "old"), "new");
    EXPECT_FALSE(fs::exists(dir / "new"));

    write_file(dir / "new", "new");
    fs::create_directories(dir / "folder" / "inside");
    EXPECT_THAT([&] { rename_over(dir / "new", dir / "folder"); },
                ThrowsMessage<std::runtime_error>(folder_in_the_way(dir / "folder")));
    EXPECT_EQ(read_file(dir / "new"), "new");
}

} // namespace
