#include "publish/publish.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "manifest/manifest.h"
#include "manifest/manifest_reader.h"
#include "manifest/removed_files.h"
#include "platform/ascii.h"
#include "platform/file_error.h"
#include "platform/folder_lock.h"
#include "platform/utf8_path.h"
#include "publish/manifest_links.h"
#include "publish/manifest_signing.h"
#include "publish/old_releases.h"
#include "publish/public_files.h"

namespace {

namespace fs = std::filesystem;

// The release the public folder serves now, as its manifest says.
struct CurrentRelease {
    std::uint64_t sequence = 0; // 0: no manifest, or one without a sequence
    PreviousRelease files;
    std::optional<Manifest> manifest;
};

std::runtime_error unreadable_current(const fs::path& file, const std::string& why) {
    return std::runtime_error("Manifest " + path_to_utf8(file) +
                              ", který je teď ve veřejné složce, nelze přečíst: " + why);
}

std::uint64_t read_sequence(const nlohmann::json& value, const fs::path& file) {
    if (value.is_null())
        return 0;
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() == 0)
        throw unreadable_current(file, "'sequence' není kladné celé číslo: " + value_excerpt(value));
    return value.get<std::uint64_t>();
}

CurrentRelease read_current(const fs::path& public_dir) {
    CurrentRelease current;
    const fs::path file = public_dir / MANIFEST_NAME;
    std::error_code error;
    if (!fs::exists(file, error))
        return current;
    const std::string text = read_public_file(file, MAX_MANIFEST_SIZE);
    try {
        current.manifest = parse_manifest(text);
        for (std::size_t index = 0; index < current.manifest->size(); ++index) {
            const ManifestEntry entry = current.manifest->entry(index);
            if (entry.sha1)
                current.files.files[entry.path] = {ascii_lower_case(*entry.sha1), entry.size};
        }
    } catch (const std::exception& failure) {
        throw unreadable_current(file, failure.what());
    }
    current.sequence = read_sequence(current.manifest->sequence, file);
    current.files.folder = public_dir / FILES_FOLDER / std::to_string(current.sequence);
    return current;
}

// True when `inside` is `root` or lies below it; both are canonical.
bool is_within(const fs::path& inside, const fs::path& root) {
    const auto [root_end, unused] = std::mismatch(root.begin(), root.end(), inside.begin(), inside.end());
    return root_end == root.end();
}

void check_folders(const PublishOptions& options) {
    std::error_code error;
    if (!fs::is_directory(options.public_dir, error))
        throw std::runtime_error("Veřejná složka neexistuje: " + path_to_utf8(options.public_dir));
    if (!fs::is_directory(options.game_dir, error))
        throw std::runtime_error("Složka hry neexistuje: " + path_to_utf8(options.game_dir));
    const fs::path game = fs::canonical(options.game_dir);
    const fs::path published = fs::canonical(options.public_dir);
    // The release folders would be walked as the game's files, or the game folder removed as an old release.
    if (is_within(game, published) || is_within(published, game))
        throw std::runtime_error("Složka hry " + path_to_utf8(game) + " a veřejná složka " +
                                 path_to_utf8(published) + " nesmějí ležet jedna v druhé");
}

// One publication at a time in a public folder.
FolderLock lock_public_folder(const fs::path& public_dir) {
    try {
        return FolderLock(public_dir);
    } catch (const FileError& error) {
        throw std::runtime_error("Veřejnou složku " + path_to_utf8(public_dir) + " nelze otevřít (" +
                                 error.system_text + ")");
    } catch (const std::runtime_error&) {
        throw std::runtime_error("Do veřejné složky " + path_to_utf8(public_dir) +
                                 " právě zveřejňuje jiný qel_publish; počkej, až skončí");
    }
}

// What a publication made before its release was switched in, removed again when it ends early, so that the
// public folder stays on the release it had.
class Unpublished {
public:
    Unpublished() = default;
    Unpublished(const Unpublished&) = delete;
    Unpublished& operator=(const Unpublished&) = delete;
    ~Unpublished() {
        for (auto made = made_paths.rbegin(); made != made_paths.rend(); ++made) {
            std::error_code ignored; // the failure that ended the publication is the one to report
            if (made->second)
                fs::remove_all(made->first, ignored);
            else
                fs::remove(made->first, ignored); // an empty folder or a link only
        }
    }

    void made_tree(const fs::path& path) { made_paths.emplace_back(path, true); }
    void made_one(const fs::path& path) { made_paths.emplace_back(path, false); }
    // The release is switched in: nothing of the publication goes any more.
    void published() { made_paths.clear(); }

private:
    std::vector<std::pair<fs::path, bool>> made_paths; // path, with everything below it
};

// The signature files of a manifest: "manifest.json.minisig", by the first key, and
// "manifest.json.<key id>.minisig" by each.
std::string signature_name(const std::string& key_id) {
    return std::string(MANIFEST_NAME) + (key_id.empty() ? "" : "." + key_id) + ".minisig";
}

// Makes `folder` below the public folder, and says so to `unpublished` when it was not there.
void make_own_folder(const fs::path& folder, Unpublished& unpublished) {
    std::error_code error;
    if (fs::exists(folder, error))
        return;
    make_folder(folder);
    unpublished.made_one(folder);
}

} // namespace

Publication publish(const PublishOptions& options) {
    check_folders(options);
    const FolderLock lock = lock_public_folder(options.public_dir);
    const CurrentRelease current = read_current(options.public_dir);
    const std::uint64_t sequence = options.release.sequence;
    if (sequence <= current.sequence)
        throw std::runtime_error(
            "Vydání " + std::to_string(sequence) + " není vyšší než vydání " +
            std::to_string(current.sequence) +
            ", které je teď ve veřejné složce; spouštěč by ho odmítl. Zvol vyšší --sequence.");
    const std::vector<GameFile> game_files = find_game_files(options.game_dir);

    Unpublished unpublished;
    const fs::path files_folder = options.public_dir / FILES_FOLDER;
    const fs::path manifests_folder = options.public_dir / MANIFESTS_FOLDER;
    make_own_folder(files_folder, unpublished);
    make_own_folder(manifests_folder, unpublished);
    const std::string number = std::to_string(sequence);
    const fs::path release_folder = files_folder / number;
    const fs::path signed_folder = manifests_folder / number;
    const fs::path building = files_folder / ("." + number + ".tmp");
    const fs::path signing = manifests_folder / ("." + number + ".tmp");
    for (const fs::path& leftover : {building, signing})
        remove_tree(leftover);
    make_folder(building);
    unpublished.made_tree(building);
    make_folder(signing);
    unpublished.made_tree(signing);

    Publication publication;
    publication.files = fill_release_folder(game_files, options.chunking, current.files, building);
    std::vector<std::string> listed;
    listed.reserve(game_files.size());
    for (const GameFile& file : game_files)
        listed.push_back(file.path);
    std::vector<RemovedFile> removed;
    if (current.manifest)
        removed = removed_after(*current.manifest, listed);
    ManifestRelease release = options.release;
    for (std::string& mirror : release.mirrors)
        mirror += (mirror.ends_with('/') ? "" : "/") + std::string(FILES_FOLDER) + "/" + number + "/";
    publication.manifest = manifest_document(options.url + FILES_FOLDER + "/" + number + "/", release,
                                             publication.files.entries, removed);
    const fs::path manifest = signing / MANIFEST_NAME;
    write_public_file(manifest, publication.manifest.dump(2) + "\n");

    // Every signature beside the manifest before anything is put in place: a key that fails leaves the
    // public folder as it was.
    const std::vector<ManifestSignature> signatures =
        sign_manifest(options.minisign, manifest, options.keys, signing, options.signing_notes);
    for (const ManifestSignature& signature : signatures) {
        const std::string name = signature_name(signature.key_id);
        write_public_file(signing / name, signature.text);
        publication.signature_files.push_back(name);
    }
    if (!signatures.empty()) {
        const std::string name = signature_name("");
        write_public_file(signing / name, signatures.front().text);
        publication.signature_files.push_back(name);
    }
    std::vector<std::string> served = publication.signature_files;
    served.push_back(MANIFEST_NAME);

    // Never announced by any manifest, so nobody can be fetching from them. Each folder is on the disk, with
    // the names in it, before anything leads to it.
    for (const fs::path& unannounced : {release_folder, signed_folder})
        remove_tree(unannounced);
    put_folder_in_place(building, release_folder);
    unpublished.made_tree(release_folder);
    // Its publication time, from which the release before it is kept for a while.
    std::error_code error;
    fs::last_write_time(release_folder, fs::file_time_type::clock::now(), error);
    if (error)
        throw std::runtime_error("Nelze nastavit čas změny složky " + path_to_utf8(release_folder) + " (" +
                                 error.message() + ")");
    flush_public_folder(release_folder, true);
    flush_public_folder(files_folder);
    put_folder_in_place(signing, signed_folder);
    unpublished.made_tree(signed_folder);
    flush_public_folder(signed_folder);
    flush_public_folder(manifests_folder);

    // The names launchers fetch lead through one link, which one rename then points at the new release.
    link_served_names(options.public_dir, current.sequence);
    for (const fs::path& link : add_served_links(options.public_dir, served))
        unpublished.made_one(link);
    flush_public_folder(options.public_dir);
    switch_served_release(options.public_dir, sequence);
    unpublished.published();
    try {
        flush_public_folder(options.public_dir);
    } catch (const std::exception& failure) {
        publication.flush_failure = failure.what();
    }

    try {
        publication.stale_signatures = remove_other_served_names(options.public_dir, served);
        for (const std::uint64_t old :
             remove_old_releases(files_folder, current.sequence, sequence, options.keep))
            publication.removed_releases.push_back(std::string(FILES_FOLDER) + "/" + std::to_string(old));
        for (const std::string& name : remove_unfinished(files_folder))
            publication.unfinished_removed.push_back(std::string(FILES_FOLDER) + "/" + name);
        for (const std::string& name : remove_unfinished(manifests_folder))
            publication.unfinished_removed.push_back(std::string(MANIFESTS_FOLDER) + "/" + name);
        remove_manifests_without_files(manifests_folder, files_folder, sequence);
        for (const std::string& name : remove_unfinished(options.public_dir))
            publication.unfinished_removed.push_back(name);
        for (const std::string& name : remove_unfinished_links(options.public_dir))
            publication.unfinished_removed.push_back(name);
    } catch (const std::exception& failure) {
        publication.cleanup_failure = failure.what();
    }
    return publication;
}
