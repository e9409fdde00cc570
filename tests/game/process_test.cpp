// Real processes, started the way the game is.

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "game/process.h"
#include "support/game_fixtures.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Le;
using ::testing::Not;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// A descriptor number well above those the test itself uses.
constexpr int INHERITABLE_FD = 42;

std::string physical(const std::filesystem::path& path) {
    return std::filesystem::canonical(path).string();
}

TEST(StartDetachedProcess, RunsTheProgramWithItsArgumentsInTheWorkingFolder) {
    TempDir dir;
    write_recording_script(dir / "bin/game", dir / "records");
    std::filesystem::create_directories(dir / "work space");
    // The empty argument has to arrive as an argument of its own and "$HOME" as five plain
    // characters, which would fail if a shell took the command line apart on the way.
    start_detached_process((dir / "bin/game").string(), {"first", "two words", "", "čeština", "$HOME"},
                           (dir / "work space").string());
    const std::vector<Record> records = wait_for_records(dir / "records");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].working_folder, physical(dir / "work space"));
    EXPECT_EQ(records[0].program, (dir / "bin/game").string());
    EXPECT_THAT(records[0].arguments, ElementsAre("first", "two words", "", "čeština", "$HOME"));
}

TEST(StartDetachedProcess, TakesARelativeProgramAndFolderFromTheCallersWorkingFolder) {
    TempDir dir;
    write_recording_script(dir / "bin/game", dir / "records");
    std::filesystem::create_directories(dir / "work");
    ScopedWorkingFolder working_folder(dir.path());
    // Both paths are meant from the caller's folder. Taken after the change into "work",
    // "bin/game" would mean work/bin/game, which does not exist.
    start_detached_process("bin/game", {}, "work");
    const std::vector<Record> records = wait_for_records(dir / "records");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].working_folder, physical(dir / "work"));
    EXPECT_EQ(records[0].program, std::filesystem::current_path().string() + "/bin/game");
}

TEST(StartDetachedProcess, ReturnsWithoutWaitingAndKeepsNoChild) {
    TempDir dir;
    const std::filesystem::path pid_file = dir / "pid";
    // The number is written to a second file and then moved into place, so the test cannot read a
    // half-written one. The exec keeps the process number, so the number in the file is that of
    // the running sleep.
    write_file_with_mode(dir / "slow_game",
                         "#!/bin/sh\necho $$ > '" + pid_file.string() + ".tmp' && mv '" + pid_file.string() +
                             ".tmp' '" + pid_file.string() + "'\nexec sleep 60\n",
                         0755);
    const auto start = std::chrono::steady_clock::now();
    start_detached_process((dir / "slow_game").string(), {}, dir.path().string());
    // The game sleeps for 60 seconds, so a call that waited for its end could not stay under 30.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(has_no_children());

    // Waits at most 2000 times 10 ms, about 20 seconds, which is well within the game's 60.
    for (int i = 0; i < 2000 && !std::filesystem::exists(pid_file); ++i)
        ::usleep(10000);
    const pid_t game = std::stoi(read_file(pid_file));
    // Signal 0 sends nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(game, 0), 0) << "the game should still run";
    EXPECT_TRUE(has_no_children()) << "the running game should not be a child of the launcher";
    ::kill(game, SIGKILL);
}

TEST(StartDetachedProcess, LeavesNoZombieWhenTheGameEnds) {
    TempDir dir;
    write_recording_script(dir / "game", dir / "records");
    for (int run = 0; run < 3; ++run)
        start_detached_process((dir / "game").string(), {}, dir.path().string());
    EXPECT_EQ(wait_for_records(dir / "records", 3).size(), 3u);
    // An ended child that nobody waited for stays as a zombie and still counts as a child, so this
    // is checked after all three games have written their records.
    EXPECT_TRUE(has_no_children());
}

TEST(StartDetachedProcess, PassesOnNoDescriptorButTheStandardStreams) {
    TempDir dir;
    write_recording_script(dir / "game", dir / "with_launch");
    write_recording_script(dir / "plain_game", dir / "with_plain_exec");
    const int fd = ::open(dir.path().c_str(), O_RDONLY); // no close-on-exec, as a careless library opens one
    ASSERT_GE(fd, 0);
    // dup2 gives the copy no close-on-exec flag, so a plain exec passes it on. The fixed number is
    // what the records are searched for below.
    ASSERT_EQ(::dup2(fd, INHERITABLE_FD), INHERITABLE_FD);
    ::close(fd);

    start_detached_process((dir / "game").string(), {}, dir.path().string());
    // The comparison run: without it, the check on the launched game would also pass if descriptor
    // 42 had never been open or could not be inherited. Both programs are therefore started before
    // it is closed.
    run_process({(dir / "plain_game").string()}); // a plain fork and exec, to show what would leak
    ::close(INHERITABLE_FD);

    const std::vector<Record> launched = wait_for_records(dir / "with_launch");
    const std::vector<Record> plain = wait_for_records(dir / "with_plain_exec");
    ASSERT_EQ(launched.size(), 1u);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_THAT(plain[0].descriptors, Contains(INHERITABLE_FD));
    EXPECT_THAT(launched[0].descriptors, Not(Contains(INHERITABLE_FD)));
    // 0 to 2 are the standard streams; 3 is the listing of `ls` itself.
    EXPECT_THAT(launched[0].descriptors, Each(Le(3)));
}

TEST(StartDetachedProcess, FailsAtOnceWithTheSystemsTextWhenTheProgramCannotStart) {
    // Builds the expected message, which differs between the rows only in the program and in the
    // system's words for the error.
    const auto refused = [](const std::string& program, const std::string& system_words) {
        return "Program " + program +
               " nejde spustit: chybí, není to program pro tento systém, nebo ho nesmíš spouštět. (" +
               system_words + ")";
    };
    TempDir dir;
    write_file_with_mode(dir / "not_executable", "#!/bin/sh\n", 0644);
    write_file_with_mode(dir / "garbage", std::string("\x7f\x01\x02 not a program\n"), 0755);
    write_file_with_mode(dir / "Qel.exe", std::string("MZ\x90\0\3\0\0\0", 8), 0755);
    // The script exists and may be executed, but the system reports its missing interpreter with
    // the same error as a missing file.
    write_file_with_mode(dir / "bad_interpreter", "#!/no/such/interpreter\n", 0755);
    write_file_with_mode(dir / "a_file", "", 0644);
    const std::string d = dir.path().string();
    // Each row breaks one thing. A folder given as the program is refused with "Permission
    // denied". With /bin/true the program is fine, so the failure has to come from the working
    // folder; an empty one is reported as missing and leaves two spaces in the message where its
    // name would stand.
    const struct {
        std::string program;
        std::string folder;
        std::string failure;
    } cases[] = {
        {d + "/not_executable", d, refused(d + "/not_executable", "Permission denied")},
        {d + "/garbage", d, refused(d + "/garbage", "Exec format error")},
        {d + "/Qel.exe", d, refused(d + "/Qel.exe", "Exec format error")},
        {d + "/missing", d, refused(d + "/missing", "No such file or directory")},
        {d + "/bad_interpreter", d, refused(d + "/bad_interpreter", "No such file or directory")},
        {d, d, refused(d, "Permission denied")},
        {"/bin/true", d + "/missing",
         "Do složky " + d + "/missing nelze vstoupit. (No such file or directory)"},
        {"/bin/true", d + "/a_file", "Do složky " + d + "/a_file nelze vstoupit. (Not a directory)"},
        {"/bin/true", "", "Do složky  nelze vstoupit. (No such file or directory)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " in " + c.folder);
        // The failure has to reach the caller as an exception from the call itself, not go
        // unnoticed in a process that was already let go.
        EXPECT_THAT([&] { start_detached_process(c.program, {}, c.folder); },
                    ThrowsMessage<std::runtime_error>(StrEq(c.failure)));
        // A start that failed must leave no child behind either.
        EXPECT_TRUE(has_no_children());
    }
}

} // namespace
