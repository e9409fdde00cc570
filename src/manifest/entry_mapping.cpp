#include "manifest/entry_mapping.h"

#include <algorithm>
#include <stdexcept>

#include "manifest/manifest_values.h"
#include "platform/ascii.h"
#include "platform/file.h"
#include "platform/utf8.h"

namespace {

bool keeps_as_is(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

// Windows drops trailing dots and blanks from a name ("b." and "c " are "b" and "c" there, ".. " the parent
// folder): such a name would be a second spelling of another file.
bool ends_in_dot_or_blank(std::string_view component) {
    return !component.empty() && (component.back() == '.' || component.back() == ' ');
}

// Characters Windows takes in no name: the separators and the drive colon, the wildcards and redirections,
// and the control characters.
bool has_character_windows_refuses(std::string_view component) {
    return std::any_of(component.begin(), component.end(), [](char c) {
        return (c >= 1 && c <= 31) || std::string_view("\\:<>\"|?*").find(c) != std::string_view::npos;
    });
}

// A name that Windows takes for a device in every folder, whatever follows its first dot ("CON", "nul.txt",
// "Com1 .tar.gz", "LPT¹"), so that a file of that name can never be written there.
bool is_windows_device_name(std::string_view component) {
    std::string base = ascii_lower_case(component.substr(0, component.find('.')));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (const std::string_view device : {"con", "prn", "aux", "nul", "conin$", "conout$"})
        if (base == device)
            return true;
    if (!base.starts_with("com") && !base.starts_with("lpt"))
        return false;
    const std::string_view number = std::string_view(base).substr(3);
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3"; // the superscript digits 1, 2 and 3
}

// Longest name a file system takes: 255 bytes on Linux, 255 UTF-16 units on Windows.
constexpr std::size_t MAX_NAME_LENGTH = 255;

std::size_t name_length(std::string_view component, Branch branch) {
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
    const std::string_view end = component.substr(component.size() - PART_SUFFIX.size());
    return branch == Branch::windows ? equal_ignoring_ascii_case(end, PART_SUFFIX) : end == PART_SUFFIX;
}

// The launcher's own file, in any letter case on Windows (whose trailing dots and blanks are refused above).
bool is_sequence_file(std::string_view component, Branch branch) {
    return branch == Branch::windows ? equal_ignoring_ascii_case(component, SEQUENCE_FILE_NAME)
                                     : component == SEQUENCE_FILE_NAME;
}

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

std::string remote_url(std::string_view base_url, std::string_view rel_path) {
    std::string_view base = base_url;
    if (!starts_with_ignoring_ascii_case(base, "https://") &&
        !starts_with_ignoring_ascii_case(base, "http://"))
        throw std::runtime_error("Adresa 'base_url' v manifestu není adresa http ani https: " +
                                 value_excerpt(std::string(base_url)));
    while (!base.empty() && base.back() == '/')
        base.remove_suffix(1);
    return std::string(base) + "/" + encode_path(rel_path);
}

std::vector<std::string> local_components(std::string_view rel_path, Branch branch) {
    std::vector<std::string> components;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(rel_path.find('/', start), rel_path.size());
        const std::string_view component = rel_path.substr(start, end - start);
        if (component == "..")
            throw refused(rel_path, "vede mimo složku hry");
        if (component == ".")
            throw refused(rel_path, "obsahuje složku '.', takže by tentýž soubor jmenovala jinak");
        if (component.find('\0') != std::string_view::npos)
            throw refused(rel_path, "obsahuje nulový znak");
        if (branch == Branch::windows) {
            if (has_character_windows_refuses(component))
                throw refused(rel_path, "obsahuje znak, který Windows v názvu souboru nedovolí");
            if (ends_in_dot_or_blank(component))
                throw refused(rel_path, "obsahuje název končící tečkou nebo mezerou, který Windows zkrátí");
            if (is_windows_device_name(component))
                throw refused(rel_path, "obsahuje název zařízení Windows (jako CON nebo NUL)");
        }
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
    if (components.empty())
        throw refused(rel_path, "neoznačuje žádný soubor");
    if (name_length(components.back(), branch) + PART_SUFFIX.size() > MAX_NAME_LENGTH)
        throw refused(rel_path,
                      "má název souboru delší než " + std::to_string(MAX_NAME_LENGTH - PART_SUFFIX.size()) +
                          " " + length_unit(branch) + ", takže se k němu nevejde dočasný soubor stahování");
    return components;
}

std::filesystem::path local_path(const std::filesystem::path& target_dir, std::string_view rel_path) {
    std::filesystem::path place = target_dir;
    for (const std::string& component : local_components(rel_path, HOST_BRANCH))
        place /= path_from_utf8(component);
    return place;
}

std::filesystem::path relative_place(std::string_view rel_path) {
    std::filesystem::path place;
    for (const std::string& component : local_components(rel_path, HOST_BRANCH))
        place /= path_from_utf8(component);
    return place;
}

std::string place_key(const std::vector<std::string>& components, Branch branch) {
    std::string key;
    for (const std::string& component : components) {
        if (!key.empty())
            key += '/';
        key += branch == Branch::windows ? windows_name_capitals(component) : component;
    }
    return key;
}
