#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

// A file a release dropped: a run deletes it only while it holds exactly these bytes.
struct RemovedFile {
    std::string path;
    std::string sha1; // lower-case or upper-case hexadecimal, 40 digits

    auto operator<=>(const RemovedFile&) const = default;
};

// The files a release dropped ("removed"), in the order listed, kept as one text: a list of a million files
// costs their paths and digests and four bytes each, not a tree of JSON values. Iterated, it gives each file
// as a RemovedFile of its own.
class RemovedList {
public:
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = RemovedFile;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = RemovedFile;

        const_iterator() = default;
        RemovedFile operator*() const { return list->at(index); }
        const_iterator& operator++() {
            ++index;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++index;
            return before;
        }
        bool operator==(const const_iterator&) const = default;

    private:
        friend class RemovedList;
        const_iterator(const RemovedList* owner, std::size_t at) : list(owner), index(at) {}

        const RemovedList* list = nullptr;
        std::size_t index = 0;
    };
    using value_type = RemovedFile;
    using iterator = const_iterator;

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    std::size_t size() const { return starts.size(); }
    bool empty() const { return starts.empty(); }

    // File number `index` of the list.
    RemovedFile at(std::size_t index) const;
    // Adds a file at the end. `sha1` has SHA1_DIGITS characters; a list holds at most 4 GiB of texts.
    void add(std::string_view path, std::string_view sha1);
    void clear();
    // Gives back what the list reserved beyond its texts, once it is complete.
    void shrink_to_fit();

    static constexpr std::size_t SHA1_DIGITS = 40;

private:
    std::string texts;                 // each file's path, then its digest, one file after another
    std::vector<std::uint32_t> starts; // where each file begins in `texts`
};
