// What stood in the way of a file operation, and whether a pause can heal it: the rule for both systems'
// error codes, and the text a player reads.

#include <cerrno>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/file_error.h"

namespace {

// Each row pairs one errno value with one Windows code that must end in the same FileProblem, so
// EBUSY and 32 both have to give in_use. Whether a pause helps is then asked of the problem, not
// of the code, which keeps one healing rule for both systems.
TEST(FileProblem, TellsWhatAPauseCannotHealFromEitherSystemsCodes) {
    const struct {
        int error_number;
        unsigned long windows_code;
        FileProblem problem;
        // False means that trying again later may work. In this table that holds for in_use and
        // for other, the problem that EIO maps to.
        bool lasting;
    } cases[] = {
        {ENOSPC, 112, FileProblem::no_space, true},       // ERROR_DISK_FULL
        {EACCES, 5, FileProblem::no_permission, true},    // ERROR_ACCESS_DENIED
        {EROFS, 19, FileProblem::read_only, true},        // ERROR_WRITE_PROTECT
        {ENOTDIR, 267, FileProblem::not_a_folder, true},  // ERROR_DIRECTORY
        {ENOENT, 3, FileProblem::missing, true},          // ERROR_PATH_NOT_FOUND
        {EBUSY, 32, FileProblem::in_use, false},          // ERROR_SHARING_VIOLATION
        {ENAMETOOLONG, 206, FileProblem::too_long, true}, // ERROR_FILENAME_EXCED_RANGE
        {EIO, 1117, FileProblem::other, false},           // ERROR_IO_DEVICE
    };
    for (const auto& c : cases) {
        // The expectations below are shared by all rows, so the errno message is what tells a
        // failed row from the rest.
        SCOPED_TRACE(std::generic_category().message(c.error_number));
        EXPECT_EQ(problem_of_errno(c.error_number), c.problem);
        EXPECT_EQ(problem_of_windows_error(c.windows_code), c.problem);
        EXPECT_EQ(is_lasting(c.problem), c.lasting);
    }
    // Several Windows codes fold into one problem: 1295 joins 112 as no_space, 33 joins 32 as
    // in_use, and 111 joins 206 as too_long.
    EXPECT_EQ(problem_of_windows_error(1295), FileProblem::no_space); // ERROR_DISK_QUOTA_EXCEEDED
    EXPECT_EQ(problem_of_windows_error(33), FileProblem::in_use);     // ERROR_LOCK_VIOLATION
    EXPECT_EQ(problem_of_windows_error(111), FileProblem::too_long);  // ERROR_BUFFER_OVERFLOW
    EXPECT_EQ(problem_of_errno(EPERM), FileProblem::no_permission);
    // A folder standing where a file is expected is checked apart from the table, since no Windows
    // code is paired with it here.
    EXPECT_EQ(problem_of_errno(EISDIR), FileProblem::folder_in_the_way);
    EXPECT_TRUE(is_lasting(FileProblem::folder_in_the_way));
}

// Every problem a player meets, on both systems: what happened and what to do, in Czech.
TEST(FileProblemText, SaysWhatStandsInTheWayAndWhatToDoOnEitherSystem) {
    // The expected sentences spell this path out, so a change here has to be made in each of them.
    const std::string path = "/hry/Data/mapa.map.part";
    const struct {
        FileProblem problem;
        std::string windows; // "": as elsewhere
        std::string other;
    } cases[] = {
        {FileProblem::no_space, "",
         "Na disku není dost místa pro /hry/Data/mapa.map.part. Uvolni místo a zkus to znovu."},
        {FileProblem::no_permission, "",
         "Spouštěč nemá oprávnění pracovat s /hry/Data/mapa.map.part. Vyber složku, do které smíš "
         "zapisovat."},
        {FileProblem::read_only,
         "/hry/Data/mapa.map.part leží na disku, na který nelze zapisovat. Zruš u disku ochranu proti "
         "zápisu, "
         "nebo vyber složku na jiném disku.",
         "/hry/Data/mapa.map.part leží na disku, na který nelze zapisovat. Připoj disk pro zápis, nebo vyber "
         "složku na jiném disku."},
        {FileProblem::folder_in_the_way, "",
         "Na místě souboru /hry/Data/mapa.map.part je složka. Přesuň ji nebo smaž a zkus to znovu."},
        {FileProblem::not_a_folder, "",
         "Cesta /hry/Data/mapa.map.part vede přes soubor tam, kde má být složka."},
        {FileProblem::missing, "", "/hry/Data/mapa.map.part neexistuje: složka hry nebo její část zmizela."},
        {FileProblem::in_use, "",
         "/hry/Data/mapa.map.part právě používá jiný program (třeba běžící hra). Ukonči ho a zkus to znovu."},
        {FileProblem::too_long, "",
         "Název nebo cesta /hry/Data/mapa.map.part je pro tento disk příliš dlouhá. Vyber složku hry s "
         "kratší "
         "cestou, nebo na jiném disku."},
        {FileProblem::other, "", "Se souborem /hry/Data/mapa.map.part nelze pracovat."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.other);
        // The branch is an argument, so the sentences of both systems are checked whichever one
        // runs the test.
        EXPECT_EQ(file_problem_text(Branch::other, c.problem, path), c.other);
        EXPECT_EQ(file_problem_text(Branch::windows, c.problem, path),
                  c.windows.empty() ? c.other : c.windows);
    }
}

// The system's own words (English on Linux, whatever the language of Windows) stay only where the sentence
// cannot say what went wrong.
TEST(FileError, KeepsTheSystemsWordsOnlyForAProblemTheSentenceCannotName) {
    const struct {
        int error_number;
        bool words_kept;
    } cases[] = {
        {ENOSPC, false}, {EACCES, false},       {EROFS, false}, {ENOENT, false},
        {EBUSY, false},  {ENAMETOOLONG, false}, {EIO, true},
    };
    for (const auto& c : cases) {
        // The wording is asked for at run time because it differs between C libraries.
        const std::string words = std::generic_category().message(c.error_number);
        SCOPED_TRACE(words);
        const FileError error = errno_error(c.error_number, "/hry/Data/mapa.map.part");
        EXPECT_EQ(error.problem, problem_of_errno(c.error_number));
        // The system's words stay in this field for every row, even where what() leaves them out.
        EXPECT_EQ(error.system_text, words);
        // For ENOSPC the message must be the bare sentence; for EIO the same call must add a space
        // and the system's words in brackets. HOST_BRANCH is used because errno_error takes no
        // branch.
        EXPECT_EQ(std::string(error.what()),
                  file_problem_text(HOST_BRANCH, error.problem, "/hry/Data/mapa.map.part") +
                      (c.words_kept ? " (" + words + ")" : ""));
    }
}

} // namespace
