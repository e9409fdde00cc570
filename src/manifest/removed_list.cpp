/*
 * Packs paths and digests into one string, with a vector of start offsets beside it. A file ends
 * where the next begins, or at the end of the string. Its digest is the last 40 characters, so no
 * path length is stored.
 */
#include "manifest/removed_list.h"

#include <limits>
#include <stdexcept>

RemovedFile RemovedList::at(std::size_t index) const {
    const std::size_t start = starts[index];
    const std::size_t end = index + 1 < starts.size() ? starts[index + 1] : texts.size();
    const std::size_t path_length = end - start - SHA1_DIGITS;
    return {texts.substr(start, path_length), texts.substr(start + path_length, SHA1_DIGITS)};
}

void RemovedList::add(std::string_view path, std::string_view sha1) {
    if (sha1.size() != SHA1_DIGITS)
        throw std::invalid_argument("RemovedList: a digest of " + std::to_string(sha1.size()) + " digits");
    // Offsets are 32-bit; checking before the first change leaves the list intact on refusal.
    if (texts.size() + path.size() + sha1.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::runtime_error("Seznam odebraných souborů v manifestu je příliš velký");
    starts.push_back(static_cast<std::uint32_t>(texts.size()));
    texts.append(path);
    texts.append(sha1);
}

void RemovedList::clear() {
    texts.clear();
    starts.clear();
}

void RemovedList::shrink_to_fit() {
    texts.shrink_to_fit();
    starts.shrink_to_fit();
}
