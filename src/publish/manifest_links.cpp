#include "publish/manifest_links.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "platform/utf8_path.h"
#include "publish/public_files.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view MANIFEST = "manifest.json";
constexpr std::string_view SIGNATURE_SUFFIX = ".minisig";

// Where a name's way into place is made: beside it, hidden, so that a publication ended midway leaves it
// where the next one finds it.
fs::path on_its_way(const fs::path& place) {
    return place.parent_path() / ("." + path_to_utf8(place.filename()) + ".tmp");
}

// The link a name launchers fetch is: through CURRENT_MANIFEST, to the file of that name there.
fs::path served_link(const std::string& name) {
    return fs::path(CURRENT_MANIFEST) / path_from_utf8(name);
}

bool is_served_link(const fs::path& public_dir, const std::string& name) {
    return link_target(public_dir / path_from_utf8(name)) == served_link(name);
}

// The names in `public_dir` that launchers fetch.
std::vector<std::string> served_names_in(const fs::path& public_dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entries(public_dir, error); !error && entries != fs::directory_iterator();
         entries.increment(error)) {
        const std::string name = path_to_utf8(entries->path().filename());
        if (is_served_name(name))
            names.push_back(name);
    }
    if (error)
        throw std::runtime_error("Nelze číst složku " + path_to_utf8(public_dir) + " (" + error.message() +
                                 ")");
    return names;
}

// Makes `place` a link to `target`, replacing what stands there in one rename.
void put_link(const fs::path& target, const fs::path& place) {
    const fs::path temporary = on_its_way(place);
    remove_tree(temporary);
    make_link(target, temporary);
    try {
        put_in_place(temporary, place);
    } catch (const std::exception&) {
        std::error_code ignored; // the failed rename is the failure to report
        fs::remove(temporary, ignored);
        throw;
    }
}

// Puts the bytes that `from` serves (a file, or a link to one) at `to` in one rename, as a second name of the
// same file where the file system has hard links.
void keep_bytes(const fs::path& from, const fs::path& to) {
    std::error_code error;
    // Already so (a publication ended midway got this far): a rename between two names of one file does
    // nothing at all, and would leave the temporary name behind.
    if (fs::equivalent(from, to, error))
        return;
    const fs::path temporary = on_its_way(to);
    remove_tree(temporary);
    const fs::path file = fs::canonical(from, error);
    if (error || !link_file(file, temporary))
        copy_public_file(from, temporary);
    put_in_place(temporary, to);
}

} // namespace

bool is_served_name(std::string_view name) {
    return name == MANIFEST ||
           (name.starts_with(std::string(MANIFEST) + ".") && name.ends_with(SIGNATURE_SUFFIX));
}

void link_served_names(const fs::path& public_dir, std::uint64_t served) {
    std::vector<std::string> serving; // every name that serves a file now
    std::vector<std::string> plain;   // of those, the ones that are no link through CURRENT_MANIFEST yet
    for (const std::string& name : served_names_in(public_dir)) {
        std::error_code error;
        if (!fs::is_regular_file(public_dir / path_from_utf8(name), error))
            continue;
        serving.push_back(name);
        if (!is_served_link(public_dir, name))
            plain.push_back(name);
    }
    if (plain.empty())
        return;
    const fs::path target = fs::path(MANIFESTS_FOLDER) / std::to_string(served);
    const fs::path folder = public_dir / target;
    std::error_code error;
    // A publication ended midway may have made that folder the current one already, holding what every
    // link serves; otherwise nothing leads into it yet.
    const bool current = fs::equivalent(public_dir / CURRENT_MANIFEST, folder, error);
    if (!current) {
        remove_tree(folder);
        make_folder(folder);
    }
    for (const std::string& name : current ? plain : serving)
        keep_bytes(public_dir / path_from_utf8(name), folder / path_from_utf8(name));
    flush_public_folder(folder);
    flush_public_folder(folder.parent_path());
    if (!current) {
        put_link(target, public_dir / CURRENT_MANIFEST);
        flush_public_folder(public_dir);
    }
    for (const std::string& name : plain)
        put_link(served_link(name), public_dir / path_from_utf8(name));
}

std::vector<fs::path> add_served_links(const fs::path& public_dir, const std::vector<std::string>& names) {
    std::vector<fs::path> made;
    for (const std::string& name : names) {
        if (is_served_link(public_dir, name))
            continue;
        put_link(served_link(name), public_dir / path_from_utf8(name));
        made.push_back(public_dir / path_from_utf8(name));
    }
    return made;
}

void switch_served_release(const fs::path& public_dir, std::uint64_t sequence) {
    put_link(fs::path(MANIFESTS_FOLDER) / std::to_string(sequence), public_dir / CURRENT_MANIFEST);
}

std::vector<std::string> remove_other_served_names(const fs::path& public_dir,
                                                   const std::vector<std::string>& names) {
    std::vector<std::string> removed;
    for (const std::string& name : served_names_in(public_dir))
        if (std::find(names.begin(), names.end(), name) == names.end())
            removed.push_back(name);
    for (const std::string& name : removed)
        remove_tree(public_dir / path_from_utf8(name));
    return removed;
}

std::vector<std::string> remove_unfinished_links(const fs::path& public_dir) {
    std::vector<std::string> removed;
    std::error_code error;
    for (fs::directory_iterator entries(public_dir, error); !error && entries != fs::directory_iterator();
         entries.increment(error)) {
        const std::string name = path_to_utf8(entries->path().filename());
        if (!name.starts_with('.') || !name.ends_with(".tmp"))
            continue;
        const std::string place = name.substr(1, name.size() - 5);
        if ((is_served_name(place) || place == CURRENT_MANIFEST) && entries->is_symlink(error))
            removed.push_back(name);
    }
    if (error)
        throw std::runtime_error("Nelze číst složku " + path_to_utf8(public_dir) + " (" + error.message() +
                                 ")");
    for (const std::string& name : removed)
        remove_tree(public_dir / path_from_utf8(name));
    return removed;
}
