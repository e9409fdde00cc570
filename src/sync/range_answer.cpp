/*
 * Checks that the answer to a range request holds the bytes asked for, and picks the validator for
 * resuming. The Content-Range header is parsed strictly into three numbers, which are then
 * compared with the request. A header that does not parse counts as a wrong range, so both end in
 * WrongData.
 */
#include "sync/range_answer.h"

#include <charconv>
#include <string>
#include <string_view>

#include "sync/wrong_data.h"

namespace {

struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t size = 0;
};

// Reads digits up to `end` and steps past it, so calls can be chained: "100-199/1000" read up to
// '-' gives 100 and leaves "199/1000". A number that overflows or lacks its `end` gives false and
// leaves `text` where it was.
bool read_number(std::string_view& text, std::uint64_t& number, char end) {
    const auto [after, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || after == text.data() + text.size() || *after != end)
        return false;
    text.remove_prefix(static_cast<std::size_t>(after - text.data()) + 1);
    return true;
}

// "bytes 100-199/1000", as RFC 9110 writes a part of a file of known size.
std::optional<ContentRange> read_content_range(std::string_view text) {
    if (!text.starts_with("bytes "))
        return std::nullopt;
    text.remove_prefix(6);
    ContentRange range;
    if (!read_number(text, range.first, '-') || !read_number(text, range.last, '/'))
        return std::nullopt;
    // The size must run to the very end of the text, so trailing characters or a "*" for an
    // unknown size are refused.
    const auto [after, error] = std::from_chars(text.data(), text.data() + text.size(), range.size);
    if (error != std::errc() || after != text.data() + text.size() || range.first > range.last ||
        range.last >= range.size)
        return std::nullopt;
    return range;
}

} // namespace

std::string validator_of(const HttpAnswer& answer) {
    // A weak ETag gives an empty validator at once, without falling back to the date.
    if (!answer.etag.empty())
        return answer.etag.starts_with("W/") ? std::string() : answer.etag;
    return answer.last_modified;
}

void check_range_answer(const HttpAnswer& answer, std::uint64_t first, std::optional<std::uint64_t> last,
                        std::optional<std::uint64_t> size) {
    if (answer.content_type.starts_with("multipart/"))
        throw WrongData("Server poslal odpověď z více úseků, o kterou spouštěč nežádal");
    const std::optional<ContentRange> sent = read_content_range(answer.content_range);
    // `size - 1` cannot wrap, because a parsed range has last < size. Asked from 100 to the end,
    // "bytes 100-999/1000" fits and "bytes 100-899/1000" does not.
    const bool fits = sent && sent->first == first && (!size || sent->size == *size) &&
                      sent->last == (last ? *last : sent->size - 1);
    if (!fits) {
        const std::string asked = "bytes " + std::to_string(first) + "-" +
                                  (last ? std::to_string(*last) : "") +
                                  (size ? "/" + std::to_string(*size) : "");
        throw WrongData("Server poslal jiný úsek souboru, než spouštěč žádal (žádal " + asked + ", dostal " +
                        (answer.content_range.empty() ? std::string("nic") : answer.content_range) + ")");
    }
}
