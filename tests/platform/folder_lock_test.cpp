// One sync per folder: the lock that keeps a second run out.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/folder_lock.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include "support/process.h"
#endif

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

const std::string BUSY = "už stahuje jiný běh";

TEST(FolderLock, KeepsASecondHolderOutUntilTheFirstLetsGo) {
    TempDir dir;
    {
        FolderLock first(dir.path());
        EXPECT_THAT([&] { FolderLock second(dir.path()); },
                    ThrowsMessage<std::runtime_error>(HasSubstr(BUSY)));
        // Another spelling of the same folder is the same folder.
        EXPECT_THROW(FolderLock(dir / "." / ""), std::runtime_error);
        FolderLock moved = std::move(first);
        EXPECT_THROW(FolderLock(dir.path()), std::runtime_error);
    }
    EXPECT_NO_THROW(FolderLock(dir.path()));
}

TEST(FolderLock, AReaderNeitherKeepsARunOutNorIsKeptOut) {
    TempDir dir;
    {
        const FolderLock reader(dir.path(), FolderHold::reading);
        const FolderLock run(dir.path());
        EXPECT_NO_THROW(FolderLock(dir.path(), FolderHold::reading));
        EXPECT_THROW(FolderLock(dir.path()), std::runtime_error);
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(FolderLock, NamesTheFolderAndAddsNothingToIt) {
    TempDir dir;
    FolderLock lock(dir.path());
    EXPECT_THAT([&] { FolderLock(dir.path()); },
                ThrowsMessage<std::runtime_error>(HasSubstr(dir.path().string())));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

#ifndef _WIN32 // flock(1) stands for another program that holds the folder
TEST(FolderLock, IsHeldAgainstOtherProgramsAndFreedWhenTheHolderDies) {
    if (!fs::exists("/usr/bin/flock"))
        GTEST_SKIP() << "flock(1) is missing (Debian package util-linux)";
    TempDir dir;
    // Another process holds the folder the way the launcher does (flock(1) on a descriptor of the folder,
    // which the shell then hands to the process it becomes), and is then killed.
    BackgroundProcess holder({"/bin/sh", "-c",
                              "exec 9<\"$0\" && /usr/bin/flock --exclusive 9 && exec sleep 60",
                              dir.path().string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool refused = false;
    while (!refused && std::chrono::steady_clock::now() < deadline) {
        try {
            FolderLock probe(dir.path());
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the holder has not locked yet
        } catch (const std::runtime_error& error) {
            refused = std::string(error.what()).find(BUSY) != std::string::npos;
        }
    }
    ASSERT_TRUE(refused);
    holder.stop(SIGKILL);
    // flock(1) itself may still be on its way out with a copy of the descriptor.
    bool taken = false;
    while (!taken && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(5)) {
        try {
            FolderLock after(dir.path());
            taken = true;
        } catch (const std::runtime_error&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_TRUE(taken);
}
#endif

// The sentence says it all: no system's words after it, in English or in the user's language.
TEST(FolderLock, FailsWithASentenceForAFolderThatIsNotThere) {
    TempDir dir;
    EXPECT_THAT([&] { FolderLock(dir / "missing"); },
                ThrowsMessage<std::runtime_error>(
                    StrEq((dir / "missing").string() + " neexistuje: složka hry nebo její část zmizela.")));
}

} // namespace
