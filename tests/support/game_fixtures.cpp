/*
 * Helps tests that start programs. Scoped guards change the environment, working folder or umask
 * of the whole test process and put it back, so overlapping guards of one kind must end in reverse
 * order. A generated script records each of its runs in a file, line by line in the order that
 * parse_record reads back: descriptors, folder, program, arguments.
 */
#include "support/game_fixtures.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

constexpr auto RECORD_TIMEOUT = std::chrono::seconds(20);

// Copies the value, because a later setenv may invalidate getenv's pointer, and keeps "unset"
// apart from "set but empty".
std::optional<std::string> current_value(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void set_variable(const std::string& name, const std::optional<std::string>& value) {
    const int result = value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    if (result != 0)
        throw std::runtime_error("cannot set " + name);
}

Record parse_record(const std::string& text) {
    const std::vector<std::string> lines = lines_of(text);
    // Even a run without arguments leaves three lines; whatever follows them is an argument.
    if (lines.size() < 3)
        throw std::runtime_error("short record: " + text);
    Record record;
    std::istringstream descriptors(lines[0]);
    for (int fd; descriptors >> fd;)
        record.descriptors.push_back(fd);
    record.working_folder = lines[1];
    record.program = lines[2];
    record.arguments.assign(lines.begin() + 3, lines.end());
    return record;
}

} // namespace

// The old value is looked up by the member `name`, as the parameter has been moved from; this
// relies on `name` being declared before `old_value`.
ScopedEnvironment::ScopedEnvironment(std::string variable_name, const std::optional<std::string>& value)
    : name(std::move(variable_name)), old_value(current_value(name)) {
    set_variable(name, value);
}

ScopedEnvironment::~ScopedEnvironment() {
    set_variable(name, old_value);
}

ScopedWorkingFolder::ScopedWorkingFolder(const std::filesystem::path& folder)
    : old_folder(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
}

ScopedWorkingFolder::~ScopedWorkingFolder() {
    // The overload with an error code does not throw for a folder that has since gone, which in a
    // destructor would end the process.
    std::error_code ignored;
    std::filesystem::current_path(old_folder, ignored);
}

ScopedUmask::ScopedUmask(mode_t mask) : old_mask(::umask(mask)) {}

ScopedUmask::~ScopedUmask() {
    ::umask(old_mask);
}

void write_file_with_mode(const std::filesystem::path& path, const std::string& content, mode_t mode) {
    write_file(path, content);
    // chmod ignores the umask, so the mode is exact even under a ScopedUmask.
    if (::chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("cannot chmod " + path.string());
}

void write_recording_script(const std::filesystem::path& path, const std::filesystem::path& record_folder) {
    std::filesystem::create_directories(record_folder);
    // The first line lists what `ls` holds open: whatever the script inherited, and the listing itself.
    // The record appears by a rename, so that a reader never finds half of one.
    const std::string folder = "'" + record_folder.string() + "'";
    // `$$` is the shell's process id, so runs going on at once write separate files. The unquoted
    // `$(ls ...)` joins the listing into one line.
    write_file_with_mode(path,
                         "#!/bin/sh\n"
                         "PATH=/usr/bin:/bin\n" // the test's search path may hold nothing but a stand-in wine
                         "{ echo $(ls /proc/self/fd); pwd -P; printf '%s\\n' \"$0\" \"$@\"; } > " +
                             folder + "/.$$ && mv " + folder + "/.$$ " + folder + "/$$\n",
                         0755);
}

std::vector<Record> wait_for_records(const std::filesystem::path& record_folder, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + RECORD_TIMEOUT;
    for (;;) {
        // Starts empty on each round, so no record is counted twice. The order is that of the
        // directory, not of the runs.
        std::vector<Record> records;
        for (const auto& entry : std::filesystem::directory_iterator(record_folder))
            if (entry.path().filename().string()[0] != '.')
                records.push_back(parse_record(read_file(entry.path())));
        // After the time-out it returns what is there, so a caller must check the size before
        // using a record.
        if (records.size() >= count || std::chrono::steady_clock::now() > deadline)
            return records;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool has_no_children() {
    // With WNOHANG, 0 means that children are still running and a positive result is a zombie,
    // which this call reaps. Only the error ECHILD means that there are none.
    return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}
