// What a release removes: the files the one before listed that it lists no more, and what that one removed.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "manifest/manifest.h"
#include "manifest/manifest_reader.h"
#include "manifest/removed_files.h"

namespace {

using nlohmann::json;

// Forty characters each, because parse_manifest refuses a removed file whose digest has another
// length. Different letters show in the results which digest went with which path.
const std::string A = std::string(40, 'a');
const std::string B = std::string(40, 'b');
const std::string C = std::string(40, 'c');

// A manifest that lists `files`, each a path and its digest (empty: none), and what it `removed`.
Manifest manifest_of(const std::vector<std::pair<std::string, std::string>>& files,
                     const std::vector<RemovedFile>& removed) {
    // An empty 'files' would be refused by parse_manifest, so every row below gives the previous
    // release at least one file.
    json document = {{"base_url", "https://cdn.example.cz/qel/files/1/"}, {"files", json::array()}};
    for (const auto& [path, sha1] : files) {
        json entry = {{"path", path}, {"size", 1}};
        if (!sha1.empty())
            entry["sha1"] = sha1;
        document["files"].push_back(entry);
    }
    // The key is left out when there is nothing to list, so many rows also cover a previous
    // manifest without it.
    if (!removed.empty()) {
        document["removed"] = json::array();
        for (const RemovedFile& file : removed)
            document["removed"].push_back({{"path", file.path}, {"sha1", file.sha1}});
    }
    return parse_manifest(document.dump());
}

// The result joins the previous release's files with its removed ones, then takes out what is
// listed now, ignoring letter case. In the sorting row 3 files and 4 removed ones make 7 pairs; m
// with B and k with C occur twice, which leaves 5. The path m stays twice, as its digests differ.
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
        // Compared as whole vectors, so the order counts as well as the content.
        EXPECT_EQ(removed_after(manifest_of(c.previous, c.previous_removed), c.listed), c.removed);
    }
}

} // namespace
