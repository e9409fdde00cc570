/*
 * Turns a manifest path into its two uses: a percent-encoded download address and a place in the
 * game folder. The address side encodes bytes and refuses nothing in the path itself; the folder
 * side splits the path at "/" and throws at the first component that breaks a rule. The rules
 * depend on the branch passed in, so Windows rules can be applied on another system, while
 * local_path takes the host's branch. The helpers keep no state, and each refusal gets its text
 * from refused().
 */
#include "sync/entry_mapping.h"

#include <algorithm>
#include <stdexcept>

#include "platform/ascii.h"
#include "platform/file.h"
#include "platform/utf8.h"
#include "sync/manifest.h"

namespace {

// "%" is not in the set, so a path that already holds "%20" comes out with "%2520" and still names
// the file literally called that.
bool keeps_as_is(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

// Windows drops trailing dots and blanks from a name, so that ".. " names the parent folder there and " "
// the folder itself.
bool only_dots_and_blanks(std::string_view component) {
    // An empty component counts as well, so the caller has to exempt it.
    return component.find_first_not_of(". ") == std::string_view::npos;
}

// Longest name a file system takes: 255 bytes on Linux, 255 UTF-16 units on Windows.
constexpr std::size_t MAX_NAME_LENGTH = 255;

std::size_t name_length(std::string_view component, Branch branch) {
    // The units differ: "č" is two bytes in UTF-8 but one UTF-16 unit, so a name of 200 such
    // letters fits on Windows and is too long on Linux.
    return branch == Branch::windows ? utf16_length(component) : component.size();
}

std::string length_unit(Branch branch) {
    return branch == Branch::windows ? "znaků" : "bajtů";
}

// A name of the same form as a download's temporary: a file listed under it would be overwritten by its
// neighbour's download, and a folder would stop it.
bool looks_like_temporary(std::string_view component, Branch branch) {
    if (component.size() < PART_SUFFIX.size())
        return false;
    // The size test above keeps this subtraction from wrapping around for a name shorter than the
    // suffix.
    const std::string_view end = component.substr(component.size() - PART_SUFFIX.size());
    return branch == Branch::windows ? equal_ignoring_ascii_case(end, PART_SUFFIX) : end == PART_SUFFIX;
}

// The launcher's own file; Windows drops trailing dots and blanks from a name, and ignores case.
bool is_sequence_file(std::string_view component, Branch branch) {
    if (branch != Branch::windows)
        return component == SEQUENCE_FILE_NAME;
    // For an empty component or "." nothing but dots and blanks is found; npos + 1 wraps to 0, and
    // the empty text that is left matches no file name.
    return equal_ignoring_ascii_case(component.substr(0, component.find_last_not_of(". ") + 1),
                                     SEQUENCE_FILE_NAME);
}

// Returns the exception instead of throwing it, so that the `throw` stands at the call and the
// compiler sees that the flow ends there.
std::runtime_error refused(std::string_view rel_path, std::string_view why) {
    // A NUL byte would end the text where a reader of what() stops; it is shown as "\0".
    std::string shown;
    for (const char c : rel_path)
        shown += c == '\0' ? std::string_view("\\0") : std::string_view(&c, 1);
    return std::runtime_error("Cesta '" + shown + "' v manifestu " + std::string(why));
}

} // namespace

std::string encode_path(std::string_view rel_path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    while (!rel_path.empty() && rel_path.front() == '/')
        rel_path.remove_prefix(1);
    std::string encoded;
    encoded.reserve(rel_path.size());
    for (const char c : rel_path) {
        // Plain char may be signed; without the cast a byte from 0x80 up could turn into a
        // negative index into `hex`. For 0xC4 the high half gives 12, "C", and the low half 4, so
        // "%C4" is written.
        const auto byte = static_cast<unsigned char>(c);
        if (keeps_as_is(byte)) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0f];
        }
    }
    return encoded;
}

std::string remote_url(const nlohmann::json& base_url, std::string_view rel_path) {
    if (!base_url.is_string())
        throw std::runtime_error("Klíč 'base_url' v manifestu není text: " + value_excerpt(base_url));
    // A view into the JSON value's own string: it must not be used after `base_url` is gone.
    std::string_view base = base_url.get_ref<const std::string&>();
    if (!starts_with_ignoring_ascii_case(base, "https://") &&
        !starts_with_ignoring_ascii_case(base, "http://"))
        throw std::runtime_error("Adresa 'base_url' v manifestu není adresa http ani https: " +
                                 value_excerpt(base_url));
    while (!base.empty() && base.back() == '/')
        base.remove_suffix(1);
    return std::string(base) + "/" + encode_path(rel_path);
}

std::vector<std::string> local_components(std::string_view rel_path, Branch branch) {
    std::vector<std::string> components;
    std::size_t start = 0;
    for (;;) {
        // For the last component find gives npos, which min turns into the path's length. "a//b"
        // yields "a", "" and "b"; a path ending in "/" yields one last empty component.
        const std::size_t end = std::min(rel_path.find('/', start), rel_path.size());
        const std::string_view component = rel_path.substr(start, end - start);
        if (component == "..")
            throw refused(rel_path, "vede mimo složku hry");
        if (component.find('\0') != std::string_view::npos)
            throw refused(rel_path, "obsahuje nulový znak");
        // On Windows "\" separates folders and ":" can name a drive or a stream, so either could
        // lead a single component elsewhere. Empty components and "." are exempt here: the first
        // are dropped below, the second is refused only as the last component.
        if (branch == Branch::windows &&
            (component.find_first_of("\\:") != std::string_view::npos ||
             (!component.empty() && component != "." && only_dots_and_blanks(component))))
            throw refused(rel_path, "obsahuje název, který Windows nedovolí");
        if (looks_like_temporary(component, branch))
            throw refused(rel_path,
                          "obsahuje název končící na .part, který patří dočasným souborům stahování");
        if (is_sequence_file(component, branch))
            throw refused(rel_path,
                          "obsahuje název " + std::string(SEQUENCE_FILE_NAME) + ", který patří spouštěči");
        if (name_length(component, branch) > MAX_NAME_LENGTH)
            throw refused(rel_path, "obsahuje název delší než " + std::to_string(MAX_NAME_LENGTH) + " " +
                                        length_unit(branch));
        if (!component.empty())
            components.emplace_back(component);
        if (end == rel_path.size())
            break;
        start = end + 1;
    }
    // Empty components were dropped, so "" and "///" arrive here with none at all.
    if (components.empty() || components.back() == ".")
        throw refused(rel_path, "neoznačuje žádný soubor");
    // The temporary lies beside the file under its name plus the suffix, so the last component
    // needs room for both; folder names may use the full length.
    if (name_length(components.back(), branch) + PART_SUFFIX.size() > MAX_NAME_LENGTH)
        throw refused(rel_path,
                      "má název souboru delší než " + std::to_string(MAX_NAME_LENGTH - PART_SUFFIX.size()) +
                          " " + length_unit(branch) + ", takže se k němu nevejde dočasný soubor stahování");
    return components;
}

std::filesystem::path local_path(const std::filesystem::path& target_dir, std::string_view rel_path) {
    std::filesystem::path place = target_dir;
    // Joined one component at a time, because appending an absolute path with /= would replace
    // `target_dir`; no component holds a "/", and on Windows no ":" or "\" either.
    for (const std::string& component : local_components(rel_path, HOST_BRANCH))
        place /= path_from_utf8(component);
    return place;
}
