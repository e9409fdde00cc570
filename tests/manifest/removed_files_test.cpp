// What a release removes: the files the one before listed that it lists no more, and what that one removed.

#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "manifest/manifest.h"
#include "manifest/removed_files.h"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;

const std::string A = std::string(40, 'a');
const std::string B = std::string(40, 'b');
const std::string C = std::string(40, 'c');

// A manifest that lists `files`, each a path and its digest (empty: none).
Manifest manifest_of(const std::vector<std::pair<std::string, std::string>>& files) {
    json document = {{"base_url", "https://cdn.example.cz/qel/files/1/"}, {"files", json::array()}};
    for (const auto& [path, sha1] : files) {
        json entry = {{"path", path}, {"size", 1}};
        if (!sha1.empty())
            entry["sha1"] = sha1;
        document["files"].push_back(entry);
    }
    return parse_manifest(document.dump());
}

TEST(RemovedAfter, ListsWhatTheReleaseDropsAndCarriesTheOldListForward) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> previous;
        std::vector<RemovedFile> previous_removed;
        std::vector<std::string> listed;
        std::vector<RemovedFile> removed;
    } cases[] = {
        {"nothing dropped", {{"a", A}, {"b", B}}, {}, {"a", "b", "c"}, {}},
        {"one file dropped, with the digest it had", {{"a", A}, {"b", B}}, {}, {"a"}, {{"b", B}}},
        {"the old list carried forward", {{"a", A}}, {{"old", C}}, {"a"}, {{"old", C}}},
        {"a path listed again leaves the list", {{"a", A}}, {{"old", C}}, {"a", "old"}, {}},
        {"listed again in another letter case: one file on Windows",
         {{"Data/A.dat", A}},
         {{"x/OLD", C}},
         {"data/a.DAT", "X/old"},
         {}},
        {"sorted by path, then digest, each pair once",
         {{"z", A}, {"m", B}, {"k", C}},
         {{"m", A}, {"m", B}, {"k", C}, {"a", B}},
         {},
         {{"a", B}, {"k", C}, {"m", A}, {"m", B}, {"z", A}}},
        {"upper-case digests of the old release in lower case",
         {{"a", "ABCDEF" + std::string(34, '0')}},
         {},
         {},
         {{"a", "abcdef" + std::string(34, '0')}}},
        {"a file without a digest cannot be told from a player's", {{"a", ""}, {"b", B}}, {}, {}, {{"b", B}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(removed_after(manifest_of(c.previous), c.previous_removed, c.listed), c.removed);
    }
}

TEST(ReadRemoved, ReadsTheListOrNoneWhenTheKeyIsAbsent) {
    EXPECT_THAT(read_removed(R"({"base_url": "https://h/", "files": []})"), ::testing::IsEmpty());
    const std::string document = R"({"files": [], "removed": [{"path": "Data/ž.dat", "sha1": ")" +
                                 std::string(40, 'F') + R"(", "other": 1}, {"path": "b", "sha1": ")" + A +
                                 R"("}]})";
    EXPECT_EQ(read_removed(document),
              (std::vector<RemovedFile>{{"Data/ž.dat", std::string(40, 'f')}, {"b", A}}));
}

TEST(ReadRemoved, RefusesAListNotInItsForm) {
    const struct {
        std::string removed;
        const char* message;
    } cases[] = {
        {R"({"path": "a"})", "není pole"},
        {R"(["a"])", "bez textů 'path' a 'sha1'"},
        {R"([{"path": "a"}])", "bez textů 'path' a 'sha1'"},
        {R"([{"path": 1, "sha1": ")" + A + R"("}])", "bez textů 'path' a 'sha1'"},
        {R"([{"path": "a", "sha1": "abc"}])", "40 šestnáctkových číslic"},
        {R"([{"path": "a", "sha1": ")" + std::string(40, 'g') + R"("}])", "40 šestnáctkových číslic"},
        {R"([{"path": "../a", "sha1": ")" + A + R"("}])", "vede mimo složku hry"},
        {R"([{"path": "CON", "sha1": ")" + A + R"("}])", "Windows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.removed);
        EXPECT_THAT([&] { read_removed(R"({"files": [], "removed": )" + c.removed + "}"); },
                    ::testing::ThrowsMessage<std::runtime_error>(HasSubstr(c.message)));
    }
}

} // namespace
