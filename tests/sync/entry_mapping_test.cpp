#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sync/entry_mapping.h"

namespace {

using nlohmann::json;
using Components = std::vector<std::string>;

TEST(EncodePath, KeepsUnreservedBytesAndEncodesTheRest) {
    const struct {
        std::string path;
        std::string encoded;
    } cases[] = {
        {"Data/a b/č.dat", "Data/a%20b/%C4%8D.dat"},
        {"/Data/x.dat", "Data/x.dat"},
        {"///x", "x"},
        {"a-b_c.d~e/F9", "a-b_c.d~e/F9"},
        {"100%+#?&=;", "100%25%2B%23%3F%26%3D%3B"},
        {"a\\b", "a%5Cb"},
        {"Žluťoučký kůň.txt", "%C5%BDlu%C5%A5ou%C4%8Dk%C3%BD%20k%C5%AF%C5%88.txt"},
        {"a//b/", "a//b/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(encode_path(c.path), c.encoded);
    }
}

TEST(RemoteUrl, JoinsBaseAndPathWithOneSlash) {
    const struct {
        std::string base;
        std::string path;
        std::string url;
    } cases[] = {
        {"https://h/q", "a.dat", "https://h/q/a.dat"},
        {"https://h/q///", "/a.dat", "https://h/q/a.dat"},
        {"HTTPS://h/q/", "d/a b", "HTTPS://h/q/d/a%20b"},
        {"http://h:8080", "x", "http://h:8080/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base + " + " + c.path);
        EXPECT_EQ(remote_url(json(c.base), c.path), c.url);
    }
}

TEST(RemoteUrl, RefusesABaseThatIsNoWebAddress) {
    for (const json& base : {json(5), json(true), json::array({"https://h/"}), json("ftp://h/q"),
                             json("file:///etc"), json("h/q"), json("https:/h")}) {
        SCOPED_TRACE(base.dump());
        EXPECT_THROW(remote_url(base, "a"), std::runtime_error);
    }
}

TEST(LocalComponents, DropsEmptyComponents) {
    const struct {
        std::string path;
        Components components;
    } cases[] = {
        {"a.dat", {"a.dat"}}, {"/Data/a.dat", {"Data", "a.dat"}}, {"Data//x/", {"Data", "x"}},
        {"./a", {".", "a"}},  {"a b/č.dat", {"a b", "č.dat"}},    {"..a/b..", {"..a", "b.."}},
        {"a\\b", {"a\\b"}}, // an ordinary character outside Windows
        {"c:d", {"c:d"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(local_components(c.path, Branch::other), c.components);
    }
}

TEST(LocalComponents, RefusesPathsThatLeaveTheFolderOrNameNoFile) {
    const struct {
        std::string path;
        Branch branch;
    } cases[] = {
        {"..", Branch::other},
        {"../evil", Branch::other},
        {"a/../../evil", Branch::other},
        {"a/..", Branch::other},
        {"/../x", Branch::other},
        {"", Branch::other},
        {"/", Branch::other},
        {"//", Branch::other},
        {".", Branch::other},
        {"a/.", Branch::other},
        {std::string("a\0b", 3), Branch::other},
        {"../evil", Branch::windows},
        {"a\\..\\b", Branch::windows},
        {"\\Windows\\x", Branch::windows},
        {"C:x", Branch::windows},
        {"a/c:b", Branch::windows},
        {".. /x", Branch::windows},
        {"a/...", Branch::windows},
        {"a/ ", Branch::windows},
        {"", Branch::windows},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (c.branch == Branch::windows ? " (Windows)" : ""));
        EXPECT_THROW(local_components(c.path, c.branch), std::runtime_error);
    }
}

TEST(LocalPath, StaysInsideTheGameFolder) {
    const std::filesystem::path game = "/games/q";
    EXPECT_EQ(local_path(game, "/Data//a.dat"), std::filesystem::path("/games/q/Data/a.dat"));
    EXPECT_EQ(local_path("/games/q/", "a"), std::filesystem::path("/games/q/a"));
    EXPECT_EQ(local_path("rel", "x/y"), std::filesystem::path("rel/x/y"));
}

} // namespace
