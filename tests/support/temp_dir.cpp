/*
 * Gives tests a private folder that lives as long as its object, along with helpers to fill files
 * with repeatable bytes, read and write them whole, and list what a run left behind. Reading and
 * writing throw on failure, while the clean-up ignores errors.
 */
#include "support/temp_dir.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

TempDir::TempDir() {
    // A name nobody else has: creating the folder fails when it exists, and another name is tried.
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "qel-test-";
        // The - 1 leaves out the terminating null of the array, so only the 36 visible characters
        // can be drawn.
        for (int i = 0; i < 10; ++i)
            name += letters[random() % (sizeof letters - 1)];
        const std::filesystem::path candidate = std::filesystem::temp_directory_path() / name;
        std::error_code error;
        // create_directory returns false both for a folder that exists and for an error, so a
        // hopeless location also uses up the 100 attempts before the throw. Checking and creating
        // are one step, which keeps two test programs from taking the same name.
        if (std::filesystem::create_directory(candidate, error)) {
            root = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    // Failures go into this code because an exception that leaves a destructor would end the
    // program.
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them writable so that everything can go.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root, ignored);
}

// The same size and seed give the same bytes, and a shorter content is the beginning of a longer
// one with the same seed. The unsigned arithmetic wraps around by definition.
std::string test_content(std::size_t size, unsigned seed) {
    std::string content(size, '\0');
    unsigned state = seed * 2654435761u + 1;
    for (char& c : content) {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte, as the low bits of such a generator repeat quickly: with an odd
        // factor and an odd addend, the lowest bit just flips at every step.
        c = static_cast<char>(state >> 24);
    }
    return content;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Flushing here brings out write errors, such as a full disk, that the stream's destructor
    // would swallow.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> files_below(const std::filesystem::path& root) {
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (!it->is_directory())
            files.push_back(std::filesystem::relative(it->path(), root).generic_string());
    // Directory iteration has no fixed order; sorting lets tests compare against a literal list.
    std::sort(files.begin(), files.end());
    return files;
}
