// What stood in the way of a file operation, and whether a pause can heal it: the rule for both systems'
// error codes, and the text a player reads.

#include <cerrno>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/file_error.h"

namespace {

TEST(FileProblem, TellsWhatAPauseCannotHealFromEitherSystemsCodes) {
    const struct {
        int error_number;
        unsigned long windows_code;
        FileProblem problem;
        bool lasting;
    } cases[] = {
        {ENOSPC, 112, FileProblem::no_space, true},      // ERROR_DISK_FULL
        {EACCES, 5, FileProblem::no_permission, true},   // ERROR_ACCESS_DENIED
        {EROFS, 19, FileProblem::read_only, true},       // ERROR_WRITE_PROTECT
        {ENOTDIR, 267, FileProblem::not_a_folder, true}, // ERROR_DIRECTORY
        {ENOENT, 3, FileProblem::missing, true},         // ERROR_PATH_NOT_FOUND
        {EBUSY, 32, FileProblem::in_use, false},         // ERROR_SHARING_VIOLATION
        {EIO, 1117, FileProblem::other, false},          // ERROR_IO_DEVICE
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::generic_category().message(c.error_number));
        EXPECT_EQ(problem_of_errno(c.error_number), c.problem);
        EXPECT_EQ(problem_of_windows_error(c.windows_code), c.problem);
        EXPECT_EQ(is_lasting(c.problem), c.lasting);
    }
    EXPECT_EQ(problem_of_windows_error(1295), FileProblem::no_space); // ERROR_DISK_QUOTA_EXCEEDED
    EXPECT_EQ(problem_of_windows_error(1295), FileProblem::no_space); // ERROR_DISK_QUOTA_EXCEEDED
    EXPECT_EQ(problem_of_errno(EPERM), FileProblem::no_permission);
    EXPECT_EQ(problem_of_errno(EISDIR), FileProblem::folder_in_the_way);
    EXPECT_TRUE(is_lasting(FileProblem::folder_in_the_way));
}

TEST(FileError, SaysItInCzechFirstAndKeepsTheSystemsWordsInBrackets) {
    const FileError error = errno_error(ENOSPC, "/hry/Data/mapa.map.part");
    EXPECT_EQ(error.problem, FileProblem::no_space);
    EXPECT_EQ(std::string(error.what()),
              "Na disku není dost místa pro /hry/Data/mapa.map.part. Uvolni místo a zkus "
              "to znovu. (" +
                  std::generic_category().message(ENOSPC) + ")");
}

} // namespace
