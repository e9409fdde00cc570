// The game folder a run holds: every file operation relative to it, wherever the folder goes meanwhile.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/game_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstddef>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// Follows one file through its whole life: written under a temporary name, flushed, closed,
// renamed over the old one, then looked up and removed. The folder is given paths relative to
// itself, while the checks read through the full path.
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
    // Both texts are 7 bytes long, so only the content read back below can prove that the rename
    // replaced the old file.
    write_file(dir / "game" / "Data" / "Mapy" / "a.map", "old map");
    folder.rename_over(fs::path("Data") / "Mapy" / "a.map.part", fs::path("Data") / "Mapy" / "a.map");
    folder.flush_folder(fs::path("Data") / "Mapy");
    // An empty path stands for the game folder itself.
    folder.flush_folder({});
    EXPECT_EQ(read_file(dir / "game" / "Data" / "Mapy" / "a.map"), "new map");

    const PlaceStatus file = folder.status(fs::path("Data") / "Mapy" / "a.map");
    EXPECT_EQ(file.kind, PlaceStatus::Kind::file);
    EXPECT_EQ(file.size, 7u);
    EXPECT_EQ(folder.status("Data").kind, PlaceStatus::Kind::folder);
    EXPECT_EQ(folder.status("missing").kind, PlaceStatus::Kind::nothing);
    // A missing parent is reported like a missing file, as nothing and without an exception.
    EXPECT_EQ(folder.status(fs::path("missing") / "deeper").kind, PlaceStatus::Kind::nothing);

    EXPECT_TRUE(folder.remove_file(fs::path("Data") / "Mapy" / "a.map"));
    // Removing what is already gone is no failure; the result only says whether a file was there.
    EXPECT_FALSE(folder.remove_file(fs::path("Data") / "Mapy" / "a.map"));
    EXPECT_GT(folder.free_space(), 0u);
}

// The order matters: each file is written out and closed, one flush covers the batch, and only
// then do the renames give the files their final names. Renaming first could leave a final name on
// a file whose bytes were lost in a power cut. The folder flush comes last, as it is the renames
// that it has to keep.
TEST(GameFolder, PutsManyWrittenFilesOnTheDiskWithOneFlush) {
    TempDir dir;
    fs::create_directories(dir / "game");
    const GameFolder folder(dir / "game");
    folder.create_folders("Data");
    std::vector<fs::path> written;
    for (int i = 0; i < 3; ++i) {
        written.push_back(fs::path("Data") / ("f" + std::to_string(i) + ".part"));
        File part = folder.create_new(written.back());
        // The sizes are 5000, 5001 and 5002, so the length alone shows that f2 holds its own
        // content.
        part.write_all(std::string(5000 + i, 'x'));
        part.write_out();
        part.close();
    }
    folder.flush_written(written);
    folder.flush_written({}); // nothing to flush
    // The renames drop the extension, so Data/f2.part becomes Data/f2. This is done on a copy,
    // since replace_extension changes the path it is called on.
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
    // The call gets only a relative name, yet the message must hold the full path.
    EXPECT_THAT([&] { folder.flush_folder("gone"); },
                ThrowsMessage<FileError>(HasSubstr((dir / "game" / "gone").string())));
#endif
}

TEST(GameFolder, NamesThePlaceAsThePlayerWroteTheFolderWhenAFileStandsInTheWay) {
    TempDir dir;
    // Nothing else here makes the game folder, so this helper has to create it along with the
    // file.
    write_file(dir / "game" / "Data", "a file, not a folder");
    const GameFolder folder(dir / "game");
    // The sentence must name Data, where the way is blocked, and not the deeper Data/Mapy that was
    // asked for.
    EXPECT_THAT([&] { folder.create_folders(fs::path("Data") / "Mapy"); },
                ThrowsMessage<FileError>(HasSubstr("Cesta " + (dir / "game" / "Data").string() +
                                                   " vede přes soubor tam, kde má být složka.")));
    // ThrowsMessage looks at the text alone, so the call is repeated to read the problem field.
    try {
        folder.create_folders(fs::path("Data") / "Mapy");
    } catch (const FileError& error) {
        EXPECT_EQ(error.problem, FileProblem::not_a_folder);
    }
}

#ifdef _WIN32
TEST(GameFolder, KeepsTheFolderFromBeingRenamedWhileItIsHeld) {
    // Wine's ntdll exports this function and that of Windows does not, which tells the two apart.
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
    // The holder is gone by now, so the rename must work; this overload throws if it does not, and
    // that fails the test.
    fs::rename(dir / "game", dir / "renamed");
}
#else
// The folder is held by what it is and not by its path, so work goes on under the new name.
// Nothing may be made again at the old path, which the last check proves.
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

// own_file_status is stricter than a look at the kind alone: a regular file counts as file only if
// it can be written and has no second name. Anything else standing there, other than a folder, is
// reported as other.
TEST(GameFolder, TellsAFileOfItsOwnFromALeftoverThatIsNoneOfItsBusiness) {
    TempDir dir;
    fs::create_directories(dir / "game" / "folder");
    write_file(dir / "game" / "own", "12345");
    write_file(dir / "game" / "read-only", "x");
    // The write bit is taken from owner, group and others alike, so no class of user keeps it.
    fs::permissions(dir / "game" / "read-only",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    write_file(dir / "backup", "a backup that shares the file");
    // Both names lead to one file, so a write through either would change the backup too.
    fs::create_hard_link(dir / "backup", dir / "game" / "second name");
#ifndef _WIN32
    fs::create_symlink(dir / "backup", dir / "game" / "link");
#endif
    const GameFolder folder(dir / "game");
    const struct {
        const char* name;
        PlaceStatus::Kind kind;
    } cases[] = {
        {"own", PlaceStatus::Kind::file},          {"read-only", PlaceStatus::Kind::other},
        {"second name", PlaceStatus::Kind::other},
#ifndef _WIN32
        {"link", PlaceStatus::Kind::other},
#endif
        {"folder", PlaceStatus::Kind::folder},     {"missing", PlaceStatus::Kind::nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(folder.own_file_status(c.name).kind, c.kind);
    }
    EXPECT_EQ(folder.own_file_status("own").size, 5u);
    // Such a leftover is removed, read-only or not, and what it shared stays.
    for (const char* name : {"read-only", "second name"}) {
        SCOPED_TRACE(name);
        // Windows by default refuses to delete a file marked read-only, so removal has to deal
        // with the mark first.
        EXPECT_TRUE(folder.remove_file(name));
        EXPECT_FALSE(fs::exists(dir / "game" / name));
    }
    EXPECT_EQ(read_file(dir / "backup"), "a backup that shares the file");
}

} // namespace

namespace {

// The whole content of an open file.
std::string content_of(File& file) {
    // Reading starts where the file stands, so the file must be freshly opened to give its whole
    // content.
    std::string content;
    char buffer[4096];
    while (const std::size_t count = file.read_some(buffer))
        content.append(buffer, count);
    return content;
}

// The path is taken by value, so concat changes only the copy. Data/big.pak gives
// Data/big.pak.aside, a name in the same folder.
fs::path aside_of(fs::path place) {
    return place.concat(".aside");
}

// remove_file_if opens the file, lets the callback read it and removes it only on a true answer.
// The table covers the four results; where the callback must not run, its answer of true shows
// that the refusal came from elsewhere.
TEST(GameFolder, RemovesAFileOnlyWhenNoFolderOnTheWayIsALink) {
    TempDir dir;
    const fs::path game = dir / "game";
    write_file(game / "own", "own");
    write_file(game / "Data" / "Mapy" / "deep.map", "deep");
    write_file(game / "refused", "refused");
    write_file(game / "file", "a file where a folder would be");
    fs::create_directories(game / "folder");
    write_file(dir / "backup", "a backup that shares the file");
    fs::create_hard_link(dir / "backup", game / "second name");
#ifndef _WIN32
    write_file(dir / "elsewhere" / "x.map", "elsewhere");
    // One link stands directly in the game folder and the next one a level deeper, so checking
    // only the first or the last part of the way would not pass.
    fs::create_symlink(dir / "elsewhere", game / "linked");
    fs::create_symlink(dir / "elsewhere", game / "Data" / "linked");
    fs::create_symlink(dir / "elsewhere" / "x.map", game / "link.map");
#endif
    const GameFolder folder(game);
    const struct {
        fs::path place;
        bool is_the_one; // what the check says once it has read the file
        // A link on the way gives through_link only if a file stands at its end: linked/x.map
        // does, while linked/missing is not_own_file. A link as the last part, like link.map, is
        // not_own_file too.
        Removal removal;
    } cases[] = {
        {"own", true, Removal::removed},
        {fs::path("Data") / "Mapy" / "deep.map", true, Removal::removed},
        {"refused", false, Removal::kept},
        {"second name", true, Removal::not_own_file},
        {"folder", true, Removal::not_own_file},
        {"missing", true, Removal::not_own_file},
        {fs::path("missing") / "deeper", true, Removal::not_own_file},
        {fs::path("file") / "deeper", true, Removal::not_own_file},
#ifndef _WIN32
        {fs::path("linked") / "x.map", true, Removal::through_link},
        {fs::path("Data") / "linked" / "x.map", true, Removal::through_link},
        {fs::path("linked") / "missing", true, Removal::not_own_file},
        {"link.map", true, Removal::not_own_file},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place.string());
        // symlink_status looks at the last name itself, so a link counts as present whatever it
        // leads to.
        const bool was_there = fs::exists(fs::symlink_status(game / c.place));
        const std::string content = fs::is_regular_file(game / c.place) ? read_file(game / c.place) : "";
        bool read = false;
        EXPECT_EQ(folder.remove_file_if(c.place, aside_of(c.place),
                                        [&](File& file) {
                                            read = true;
                                            EXPECT_EQ(content_of(file), content);
                                            return c.is_the_one;
                                        }),
                  c.removal);
        // The callback must run for removed and kept and for no other result, so files that are
        // not the folder's own are left unread.
        EXPECT_EQ(read, c.removal == Removal::removed || c.removal == Removal::kept)
            << "only a file of its own is read";
        EXPECT_EQ(fs::exists(fs::symlink_status(game / c.place)), was_there && c.removal != Removal::removed);
        // The name aside may be used during the removal but must be free again after every result,
        // a refusal included.
        EXPECT_FALSE(fs::exists(game / aside_of(c.place)));
    }
    EXPECT_EQ(read_file(dir / "backup"), "a backup that shares the file");
#ifndef _WIN32
    EXPECT_EQ(read_file(dir / "elsewhere" / "x.map"), "elsewhere");
#endif
}

// The callback runs after the file is opened and before it is removed, so a rename made inside it
// lands exactly in the gap between the two.
TEST(GameFolder, RemovesTheFileItReadNotOneSavedOverItsName) {
    for (const bool aside_taken : {false, true}) {
        SCOPED_TRACE(aside_taken ? "something stands at the name aside" : "the name aside is free");
        TempDir dir;
        const fs::path game = dir / "game";
        write_file(game / "Data" / "big.pak", "the dropped bytes");
        write_file(game / "Data" / "big.pak.saving", "saved by a program");
        if (aside_taken)
            write_file(game / "Data" / "big.pak.aside", "nobody's business");
        const GameFolder folder(game);
        const fs::path place = fs::path("Data") / "big.pak";
        bool saved = false;
        // Read, then a program saves over the name by a temporary and a rename, before the removal.
        const Removal removal = folder.remove_file_if(place, aside_of(place), [&](File& file) {
            EXPECT_EQ(content_of(file), "the dropped bytes");
            std::error_code error;
            // The error code form is used because a refusal is an expected outcome on Windows and
            // must not throw through remove_file_if.
            fs::rename(game / "Data" / "big.pak.saving", game / place, error);
            saved = !error;
            return true;
        });
        if (saved) {
            // The callback answered true, yet the result is kept: the name now leads to another
            // file than the one that was read.
            EXPECT_EQ(removal, Removal::kept);
            EXPECT_EQ(read_file(game / place), "saved by a program");
        } else {
            // Windows lets nobody rename over a file held open for its removal: the save waits for it.
            EXPECT_EQ(removal, Removal::removed);
            EXPECT_FALSE(fs::exists(game / place));
            EXPECT_EQ(read_file(game / "Data" / "big.pak.saving"), "saved by a program");
        }
#ifdef _WIN32
        EXPECT_FALSE(saved);
#else
        // This pins the outcome for each system, so the test cannot pass by way of the other
        // system's branch.
        EXPECT_TRUE(saved);
#endif
        if (aside_taken)
            EXPECT_EQ(read_file(game / "Data" / "big.pak.aside"), "nobody's business");
        else
            EXPECT_FALSE(fs::exists(game / "Data" / "big.pak.aside"));
    }
}

#ifndef _WIN32
// Makes openat2 fail in this process as a kernel before 5.6 answers it.
bool refuse_openat2() {
    // The filter loads the number of the system call and compares it with openat2. On a match it
    // goes on to the next line and returns ENOSYS; otherwise it skips that line and allows the
    // call.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // Without the first prctl, a process lacking privileges may not install a filter, so the order
    // counts. The last call tries openat2 with no arguments to speak of and expects ENOSYS, which
    // shows that the refusal is in force.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0 &&
           ::syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0) < 0 && errno == ENOSYS;
}

// The same three answers are needed without openat2: a link on the way, a missing folder, and a
// plain file that is removed.
TEST(GameFolder, FindsALinkOnTheWayWhereTheKernelHasNoOpenat2) {
    TempDir dir;
    const fs::path game = dir / "game";
    write_file(game / "Data" / "Mapy" / "deep.map", "deep");
    write_file(dir / "elsewhere" / "x.map", "elsewhere");
    fs::create_symlink(dir / "elsewhere", game / "Data" / "linked");
    // In a process of its own, which the filter stays with.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // A failed expectation in the child would not reach the parent's test, so each step reports by
    // its own exit code. The child leaves by _exit, which runs no destructors, so its copy of dir
    // does not clean up the folder the parent still checks.
    if (child == 0) {
        if (!refuse_openat2())
            ::_exit(10);
        const GameFolder folder(game);
        const auto remove = [&](const fs::path& place) {
            return folder.remove_file_if(place, aside_of(place), [](File&) { return true; });
        };
        if (remove(fs::path("Data") / "linked" / "x.map") != Removal::through_link)
            ::_exit(11);
        if (remove(fs::path("Data") / "missing" / "x.map") != Removal::not_own_file)
            ::_exit(12);
        if (remove(fs::path("Data") / "Mapy" / "deep.map") != Removal::removed)
            ::_exit(13);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An exit code exists only if the child ended by itself, so a death by signal has to be ruled
    // out before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no filter; 11, 12, 13: the link, the missing folder, the file";
    EXPECT_EQ(read_file(dir / "elsewhere" / "x.map"), "elsewhere");
    // The child worked on the same disk, so its removal is visible here.
    EXPECT_FALSE(fs::exists(game / "Data" / "Mapy" / "deep.map"));
}
#endif

} // namespace
