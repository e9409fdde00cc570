/*
 * Checks that library_versions() names three libraries in a fixed order, each text matching its
 * pattern from start to end; on Windows the middle one is a fixed text without a version.
 */
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sync/library_versions.h"

namespace {

TEST(LibraryVersions, NameEachLibraryWithItsVersion) {
    const std::vector<std::string> expected{
        R"(libcurl \d+\.\d+\.\d+\S*)",
#ifdef _WIN32
        R"(Schannel a CNG \(součásti Windows\))",
#else
        R"(OpenSSL \d+\.\d+\.\d+\S*)",
#endif
        R"(libsodium \d+\.\d+\.\d+\S*)",
    };
    const std::vector<std::string> versions = library_versions();
    // The loop below indexes both lists.
    ASSERT_EQ(versions.size(), expected.size());
    for (std::size_t i = 0; i < versions.size(); ++i) {
        SCOPED_TRACE(versions[i]);
        EXPECT_TRUE(std::regex_match(versions[i], std::regex(expected[i])));
    }
}

} // namespace
