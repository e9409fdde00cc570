#include "manifest/manifest_builder.h"

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "manifest/chunker.h"
#include "manifest/entry_mapping.h"
#include "manifest/entry_places.h"
#include "manifest/sha1.h"
#include "platform/ascii.h"
#include "platform/file.h"
#include "platform/utf8.h"

namespace {

namespace fs = std::filesystem;

std::runtime_error tree_error(const std::string& what, const fs::path& where) {
    return std::runtime_error(what + ": " + path_to_utf8(where));
}

// A file named as a launcher names a download's temporary, in any letter case (as Windows compares names): a
// launcher's copy of the game, stopped midway, copied into the tree to be published.
bool is_download_temporary(std::string_view name) {
    return name.size() > PART_SUFFIX.size() &&
           equal_ignoring_ascii_case(name.substr(name.size() - PART_SUFFIX.size()), PART_SUFFIX);
}

// True when `inside` is `root` or lies below it; both are canonical.
bool is_within(const fs::path& inside, const fs::path& root) {
    const auto [root_end, unused] = std::mismatch(root.begin(), root.end(), inside.begin(), inside.end());
    return root_end == root.end();
}

class TreeWalk {
public:
    explicit TreeWalk(const fs::path& game_dir) : root(fs::canonical(game_dir)) {}

    std::vector<GameFile> files() {
        walk(root, "", {root});
        std::sort(found.begin(), found.end(),
                  [](const GameFile& a, const GameFile& b) { return a.path < b.path; });
        return std::move(found);
    }

private:
    // `trail`: the canonical folders from the root down to `folder`, to tell a link that loops.
    void walk(const fs::path& folder, const std::string& prefix, const std::set<fs::path>& trail) {
        std::error_code error;
        fs::directory_iterator entries(folder, error);
        if (error)
            throw tree_error("Nelze číst složku (" + error.message() + ")", folder);
        for (const fs::directory_entry& entry : entries) {
            const std::string name = path_to_utf8(entry.path().filename());
            const std::string rel_path = prefix + name;
            if (!is_utf8(name))
                throw tree_error("Název není v UTF-8", entry.path());
            fs::path target = entry.path();
            const fs::file_status link_status = entry.symlink_status(error);
            if (error)
                throw tree_error("Nelze zjistit druh položky (" + error.message() + ")", entry.path());
            if (fs::is_symlink(link_status)) {
                target = fs::canonical(entry.path(), error);
                if (error)
                    throw tree_error("Symbolický odkaz nikam nevede (" + error.message() + ")", entry.path());
                if (!is_within(target, root))
                    throw tree_error("Symbolický odkaz vede mimo složku hry", entry.path());
            }
            const fs::file_status status = fs::status(target, error);
            if (fs::is_directory(status)) {
                if (trail.contains(target))
                    throw tree_error("Symbolický odkaz vede do kruhu", entry.path());
                std::set<fs::path> deeper = trail;
                deeper.insert(target);
                walk(target, rel_path + "/", deeper);
            } else if (fs::is_regular_file(status)) {
                if (is_download_temporary(name))
                    throw tree_error(
                        "Ve složce hry zůstal dočasný soubor spouštěče z nedokončeného stahování; "
                        "před zveřejněním ho smaž",
                        entry.path());
                for (const Branch branch : {Branch::other, Branch::windows})
                    local_components(rel_path, branch); // throws for a path a launcher would refuse
                found.push_back({rel_path, target});
            } else {
                throw tree_error("Není obyčejný soubor ani složka", entry.path());
            }
        }
    }

    fs::path root;
    std::vector<GameFile> found;
};

// Bytes of the file waiting for its whole digest while the next pieces are cut and digested.
constexpr std::size_t WHOLE_DIGEST_BACKLOG = 4 * DIGEST_PIECE;

struct DigestedFile {
    std::string sha1;
    nlohmann::ordered_json chunks;
};

// The file's SHA-1 and its chunk list (the rule, its parameters, and "<length>:<SHA-1>" for each chunk in
// order), from one reading: the big files of a game are read once, not twice. The whole file's digest runs
// on a thread of its own beside the cutting and the chunks' digests.
DigestedFile digest_in_chunks(File& file, const ChunkParameters& parameters) {
    PipelinedSha1 whole(WHOLE_DIGEST_BACKLOG);
    Chunker chunker(parameters);
    Sha1 chunk_digest;
    std::uint64_t chunk_length = 0;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    const auto end_chunk = [&] {
        list.push_back(std::to_string(chunk_length) + ":" + chunk_digest.hex_digest());
        chunk_digest = Sha1();
        chunk_length = 0;
    };
    const auto buffer = std::make_unique_for_overwrite<char[]>(DIGEST_PIECE);
    while (const std::size_t count = file.read_some({buffer.get(), DIGEST_PIECE})) {
        const std::span<const char> piece(buffer.get(), count);
        whole.update(piece);
        chunker.feed(piece, [&](std::span<const char> bytes, bool ends) {
            chunk_digest.update(bytes);
            chunk_length += bytes.size();
            if (ends)
                end_chunk();
        });
    }
    file.close();
    if (chunk_length > 0)
        end_chunk();
    return {whole.hex_digest(),
            {{"rule", CHUNKING_RULE},
             {"min", parameters.min_size},
             {"avg", parameters.average_size},
             {"max", parameters.max_size},
             {"list", std::move(list)}}};
}

} // namespace

std::vector<GameFile> find_game_files(const fs::path& game_dir) {
    std::error_code error;
    if (!fs::is_directory(game_dir, error))
        throw tree_error("Složka hry neexistuje", game_dir);
    std::vector<GameFile> files = TreeWalk(game_dir).files();
    if (files.empty())
        throw tree_error("Ve složce hry není žádný soubor", game_dir);
    // One manifest serves both systems: names that differ only in letter case are one file on Windows.
    check_entry_places(
        files.size(), [&](std::size_t index) { return std::string_view(files[index].path); },
        Branch::windows);
    return files;
}

nlohmann::ordered_json describe_file(const GameFile& file, const std::optional<ChunkParameters>& chunking) {
    if (chunking && !valid_chunking(*chunking))
        throw std::invalid_argument("Neplatné parametry dělení souborů na kousky");
    std::error_code error;
    const auto size = fs::file_size(file.source, error);
    if (error)
        throw tree_error("Nelze zjistit velikost (" + error.message() + ")", file.source);
    try {
        File opened = File::open_for_reading(file.source);
        if (chunking && size >= chunked_file_size(*chunking)) {
            DigestedFile digested = digest_in_chunks(opened, *chunking);
            return {{"path", file.path},
                    {"size", size},
                    {"sha1", std::move(digested.sha1)},
                    {"chunks", std::move(digested.chunks)}};
        }
        return {{"path", file.path}, {"size", size}, {"sha1", sha1_of(opened)}};
    } catch (const FileError& failure) {
        // FileError's sentence advises a player; the operator is told what failed, in the system's words.
        throw tree_error("Soubor nelze přečíst (" + failure.system_text + ")", file.source);
    }
}

nlohmann::ordered_json manifest_document(const std::string& base_url, const ManifestRelease& release,
                                         nlohmann::ordered_json entries,
                                         const std::vector<RemovedFile>& removed) {
    nlohmann::ordered_json manifest = {{"base_url", base_url}};
    if (!release.mirrors.empty())
        manifest["mirrors"] = release.mirrors;
    if (release.sequence)
        manifest["sequence"] = release.sequence;
    if (release.expires)
        manifest["expires"] = *release.expires;
    if (release.launcher)
        manifest["launcher"] = {{"platform", release.launcher->platform},
                                {"version", release.launcher->version}};
    manifest["files"] = std::move(entries);
    if (!removed.empty()) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const RemovedFile& file : removed)
            list.push_back({{"path", file.path}, {"sha1", file.sha1}});
        manifest["removed"] = std::move(list);
    }
    return manifest;
}

nlohmann::ordered_json build_manifest(const fs::path& game_dir, const std::string& base_url,
                                      const ManifestRelease& release,
                                      const std::optional<ChunkParameters>& chunking) {
    if (chunking && !valid_chunking(*chunking))
        throw std::invalid_argument("Neplatné parametry dělení souborů na kousky");
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const GameFile& file : find_game_files(game_dir))
        entries.push_back(describe_file(file, chunking));
    return manifest_document(base_url, release, std::move(entries));
}
