/*
 * Wraps the platform's file layer and std::filesystem so that failures reach the operator in
 * Czech. Functions built on File and its companions catch FileError and rethrow it through
 * `failed`; those that call std::filesystem directly check an error_code instead. New files end in
 * one shared closing step, whether written from memory or copied. No state is kept between calls,
 * so the order of writing, flushing and renaming rests with the caller.
 */
#include "publish/public_files.h"

#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "manifest/sha1.h"
#include "platform/file.h"
#include "platform/utf8_path.h"

namespace {

// `what` ends without punctuation, since the path follows it: "Nelze vytvořit složku" with a/b and
// "Permission denied" gives "Nelze vytvořit složku a/b (Permission denied)".
std::runtime_error failed(const std::string& what, const std::filesystem::path& path,
                          const std::string& system_words) {
    return std::runtime_error(what + " " + path_to_utf8(path) + " (" + system_words + ")");
}

// FileError's sentences advise a player; the operator reads what failed, and the system's words.
std::runtime_error failed(const std::string& what, const FileError& error) {
    return failed(what, error.path, error.system_text);
}

File open_for_reading(const std::filesystem::path& path) {
    try {
        return File::open_for_reading(path);
    } catch (const FileError& error) {
        throw failed("Nelze přečíst soubor", error);
    }
}

// The mode is set before the flush so that the flush comes after every change to the file. Callers
// run this inside their try block, so a FileError from any of the three steps gets their wording.
void finish_public_file(File& file) {
    file.set_mode(PUBLIC_FILE_MODE);
    file.flush_to_disk();
    file.close();
}

} // namespace

void make_folder(const std::filesystem::path& folder) {
    try {
        create_folder(folder);
    } catch (const FileError& error) {
        throw failed("Nelze vytvořit složku", error);
    }
}

void write_public_file(const std::filesystem::path& path, std::string_view content) {
    try {
        File file = File::create_new(path);
        file.write_all(content);
        finish_public_file(file);
    } catch (const FileError& error) {
        throw failed("Nelze zapsat soubor", error);
    }
}

std::string copy_public_file(const std::filesystem::path& source, const std::filesystem::path& copy) {
    File from = open_for_reading(source);
    // Two handlers keep the two files apart: the inner one turns a read failure into a plain
    // std::runtime_error, which the outer FileError handler lets through, so what arrives there
    // concerns the copy.
    try {
        File to = File::create_new(copy);
        Sha1 digest;
        const auto buffer = std::make_unique_for_overwrite<char[]>(DIGEST_PIECE);
        for (;;) {
            std::size_t count = 0;
            try {
                count = from.read_some({buffer.get(), DIGEST_PIECE});
            } catch (const FileError& error) {
                throw failed("Nelze přečíst soubor", error);
            }
            // Zero bytes mean the end of the source; an empty source gives an empty copy and the
            // digest of no bytes.
            if (count == 0)
                break;
            // The digest takes the very bytes that are written, so it describes the copy even when
            // the source changes meanwhile.
            digest.update({buffer.get(), count});
            to.write_all({buffer.get(), count});
        }
        finish_public_file(to);
        return digest.hex_digest();
    } catch (const FileError& error) {
        throw failed("Nelze zapsat soubor", error);
    }
}

bool link_file(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code error;
    std::filesystem::create_hard_link(target, link, error);
    // Every cause, a missing target or a taken name included, comes out as the same false.
    return !error;
}

void put_in_place(const std::filesystem::path& from, const std::filesystem::path& to) {
    try {
        rename_over(from, to);
    } catch (const FileError& error) {
        // The source path goes into the first part, because `failed` appends just one path.
        throw failed("Nelze přejmenovat " + path_to_utf8(from) + " na", error);
    }
}

void put_folder_in_place(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (error)
        throw failed("Nelze přejmenovat " + path_to_utf8(from) + " na", to, error.message());
}

void make_link(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code error;
    std::filesystem::create_symlink(target, link, error);
    if (error)
        throw failed("Nelze vytvořit odkaz", link, error.message());
}

std::filesystem::path link_target(const std::filesystem::path& link) {
    std::error_code error;
    // Looks at the link itself, so a link whose target is gone still counts as a link.
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(link, error)))
        return {};
    return std::filesystem::read_symlink(link, error);
}

void flush_public_folder(const std::filesystem::path& folder, bool below) {
    try {
        flush_folder(folder);
    } catch (const FileError& error) {
        throw failed("Nelze zapsat na disk složku", error);
    }
    if (!below)
        return;
    // Subfolders are gathered first and visited once the iterator is gone, so the recursion holds
    // no directory open per level. Symbolic links to folders are not followed, which keeps the
    // walk inside the tree.
    std::vector<std::filesystem::path> inside;
    std::error_code error;
    for (std::filesystem::directory_iterator entries(folder, error);
         !error && entries != std::filesystem::directory_iterator(); entries.increment(error))
        if (entries->symlink_status(error).type() == std::filesystem::file_type::directory)
            inside.push_back(entries->path());
    if (error)
        throw failed("Nelze číst složku", folder, error.message());
    for (const std::filesystem::path& subfolder : inside)
        flush_public_folder(subfolder, true);
}

void remove_tree(const std::filesystem::path& path) {
    std::error_code error;
    // remove_all reports no error for a missing path, and removes a symbolic link without touching
    // what it leads to.
    std::filesystem::remove_all(path, error);
    if (error)
        throw failed("Nelze odstranit", path, error.message());
}

std::string read_public_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    File file = open_for_reading(path);
    try {
        std::string text;
        char buffer[65536];
        while (const std::size_t count = file.read_some(buffer)) {
            text.append(buffer, count);
            // Checked after each piece, so at most `max_bytes` plus one buffer is held in memory.
            // With a limit of 100, a file of 100 bytes is returned and one of 101 throws.
            if (text.size() > max_bytes)
                throw std::runtime_error("Soubor " + path_to_utf8(path) + " je delší než " +
                                         std::to_string(max_bytes) + " bajtů");
        }
        file.close();
        return text;
    } catch (const FileError& error) {
        throw failed("Nelze přečíst soubor", error);
    }
}
