#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "manifest/manifest_values.h"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

TEST(CountsAsEmpty, FollowsTheManifestRule) {
    const struct {
        const char* value;
        bool empty;
    } cases[] = {
        {"null", true}, {"false", true},  {"0", true},     {"0.0", true},        {"\"\"", true},
        {"[]", true},   {"{}", true},     {"true", false}, {"1", false},         {"-1", false},
        {"0.5", false}, {"\" \"", false}, {"[0]", false},  {"{\"a\":0}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(counts_as_empty(json::parse(c.value)), c.empty);
    }
}

TEST(ReadSize, ReadsNumbersBooleansAndDecimalTexts) {
    const struct {
        const char* value;
        std::int64_t size;
    } cases[] = {
        {"2048", 2048},
        {"10.7", 10},
        {"-0.5", 0},
        {"-10.7", -10},
        {"1e3", 1000},
        {"true", 1},
        {"false", 0},
        {"-100", -100},
        {"\"2048\"", 2048},
        {"\" 1_024 \"", 1024},
        {"\"+12\"", 12},
        {"\"-7\"", -7},
        {"\"007\"", 7},
        {"\"\\t42\\n\"", 42},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"\"9223372036854775807\"", std::numeric_limits<std::int64_t>::max()},
        {"\"-9223372036854775808\"", std::numeric_limits<std::int64_t>::min()},
        {"9007199254740993", 9007199254740993}, // exact, not through a double
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(read_size(json::parse(c.value)), c.size);
    }
}

TEST(ReadSize, RefusesWhatIsNoWholeNumberOrDoesNotFit) {
    const struct {
        const char* value;
        const char* reason;
    } cases[] = {
        {"null", "nelze přečíst"},
        {"[]", "nelze přečíst"},
        {"{}", "nelze přečíst"},
        {"\"\"", "nelze přečíst"},
        {"\" \"", "nelze přečíst"},
        {"\"+\"", "nelze přečíst"},
        {"\"1.0\"", "nelze přečíst"},
        {"\"1e3\"", "nelze přečíst"},
        {"\"0x10\"", "nelze přečíst"},
        {"\"1__0\"", "nelze přečíst"},
        {"\"_1\"", "nelze přečíst"},
        {"\"1_\"", "nelze přečíst"},
        {"\"+-1\"", "nelze přečíst"},
        {"\"1 2\"", "nelze přečíst"},
        {"\"１２\"", "nelze přečíst"},          // full-width digits
        {"9223372036854775808", "mimo rozsah"}, // 2^63: the JSON library would wrap it
        {"18446744073709551615", "mimo rozsah"},
        {"18446744073709551616", "mimo rozsah"}, // read as a floating-point number
        {"9.3e18", "mimo rozsah"},
        {"-9.3e18", "mimo rozsah"},
        {"\"9223372036854775808\"", "mimo rozsah"},
        {"\"-9223372036854775809\"", "mimo rozsah"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_THAT([&] { read_size(json::parse(c.value)); },
                    ThrowsMessage<std::runtime_error>(HasSubstr(c.reason)));
    }
}

TEST(CheckedAdd, AddsWithinTheRangeAndRefusesWhatLeavesIt) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    const struct {
        std::int64_t a, b;
        std::optional<std::int64_t> sum;
    } cases[] = {
        {2, 3, 5},
        {-2, 3, 1},
        {most - 1, 1, most},
        {most, 1, std::nullopt},
        {least + 1, -1, least},
        {least, -1, std::nullopt},
        {most, least, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " + " + std::to_string(c.b));
        EXPECT_EQ(checked_add(c.a, c.b), c.sum);
    }
}

TEST(ValueExcerpt, ShowsAValueShortAndFlat) {
    const struct {
        json value;
        std::string excerpt;
    } cases[] = {
        {json("abc"), "\"abc\""},
        {json(std::string(61, 'a')), "\"" + std::string(60, 'a') + "...\""},
        {json(std::string(60, 'a')), "\"" + std::string(60, 'a') + "\""},
        {json("\xC3\xA9" + std::string(60, 'a')), "\"\xC3\xA9" + std::string(59, 'a') + "...\""},
        {json::parse("-12"), "-12"},
        {json::parse("1.5"), "1.5"},
        {json(true), "true"},
        {json(), "null"},
        {json::array(), "[]"},
        {json::parse("[[[1]]]"), "[...]"},
        {json::object(), "{}"},
        {json::parse(R"({"a":{"b":1}})"), "{...}"},
        {json::binary({1, 2}), "(binární data)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.excerpt);
        EXPECT_EQ(value_excerpt(c.value), c.excerpt);
    }
}

} // namespace
