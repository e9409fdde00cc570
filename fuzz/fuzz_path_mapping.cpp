// Any manifest path: refused, or placed strictly inside the game folder, as a file and never the folder
// itself, on both branches; and its download address holds only unreserved characters and escapes.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "manifest/entry_mapping.h"

namespace {

void check_components(const std::vector<std::string>& components, Branch branch) {
    // A "." may stand between other components, where it adds no level, but not last, where the
    // path would name a folder.
    if (components.empty() || components.back() == ".")
        __builtin_trap();
    for (const std::string& component : components) {
        if (component.empty() || component == ".." || component.find('/') != std::string::npos ||
            component.find('\0') != std::string::npos)
            __builtin_trap();
        // Windows drops trailing dots and spaces from a name, so one made only of them, such as
        // "...", names no file of its own; "\" separates folders there and ":" marks a drive or a
        // stream.
        if (branch == Branch::windows &&
            (component.find_first_of("\\:") != std::string::npos ||
             (component != "." && component.find_first_not_of(". ") == std::string::npos)))
            __builtin_trap();
    }
}

void check_place(const std::string& rel_path) {
    const std::filesystem::path root = "/games/Quellmoor 2.4.1c";
    const std::filesystem::path place = local_path(root, rel_path).lexically_normal();
    auto inside = place.begin();
    // Compared part by part, since "/games/Quellmoor 2.4.1c-old" begins with the root's text yet
    // lies outside it.
    for (const auto& part : root) {
        if (inside == place.end() || *inside != part)
            __builtin_trap(); // outside the game folder
        ++inside;
    }
    // A place that ends in "/" has an empty filename.
    if (inside == place.end() || place.filename().empty())
        __builtin_trap(); // the game folder itself, or a folder
}

void check_address(const std::string& rel_path) {
    const std::string url = remote_url("https://h/q/", rel_path);
    // Starts behind the base address, whose ":" would trap.
    for (std::size_t i = std::string("https://h/q/").size(); i < url.size(); ++i) {
        const char c = url[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (c == '%') {
            // Both digits must lie within the text, so "%4" at the end traps; the loop then passes
            // over them as plain characters.
            if (i + 2 >= url.size() || !std::isxdigit(static_cast<unsigned char>(url[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(url[i + 2])))
                __builtin_trap();
        } else if (!plain) {
            __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string rel_path(reinterpret_cast<const char*>(data), size);
    for (const Branch branch : {Branch::other, Branch::windows}) {
        try {
            check_components(local_components(rel_path, branch), branch);
            // local_path takes no branch, so its result is checked once, in the host's round, and
            // only for a path that was not refused.
            if (branch == HOST_BRANCH)
                check_place(rel_path);
        } catch (const std::runtime_error&) {
        }
    }
    // Outside the try: a refused path must still give an address, and an exception here ends the
    // run.
    check_address(rel_path);
    return 0;
}
