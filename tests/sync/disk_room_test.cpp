// What a run will add to the game folder, told before it fetches anything.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "manifest/manifest_reader.h"
#include "support/temp_dir.h"
#include "sync/disk_room.h"

namespace {

TEST(DiskRoom, CountsWhatEachFileGrowsByWithoutReadingAny) {
    TempDir dir;
    write_file(dir / "same size", "12345");   // counts as current: nothing
    write_file(dir / "same size.part", "12"); // a temporary of the run's own: free room
    write_file(dir / "smaller", "123");       // grows by 7
    write_file(dir / "larger", "1234567890"); // shrinks: nothing
    std::filesystem::create_directories(dir / "d");
    const Manifest manifest = parse_manifest(R"({"base_url":"https://x/","files":[
        {"path":"same size","size":5},
        {"path":"smaller","size":10},
        {"path":"larger","size":4},
        {"path":"missing","size":1000},
        {"path":"missing","size":1000},
        {"path":"no size"},
        {"path":"d/new","size":"20"},
        {"path":"../stop","size":100000},
        {"path":"after the stop","size":100000}]})");
    const GameFolder folder(dir.path());
    // 7 + 1000 (once: listed again counts nothing) + 20; nothing from the entry the run ends at, or after it.
    const DiskRoom room(manifest, check_entry_places(manifest, HOST_BRANCH), folder);
    EXPECT_EQ(room.growth(), 1027u);
    EXPECT_NO_THROW(room.check_all());
    EXPECT_NO_THROW(room.check_entry(0, 5, 2));
}

} // namespace
