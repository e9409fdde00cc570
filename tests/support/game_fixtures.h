#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// Sets an environment variable (no value: unsets it) and restores the old state at the end.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string variable_name, const std::optional<std::string>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name;
    std::optional<std::string> old_value;
};

// Makes `folder` the working folder of the test process until the end.
class ScopedWorkingFolder {
public:
    explicit ScopedWorkingFolder(const std::filesystem::path& folder);
    ~ScopedWorkingFolder();
    ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
    ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

private:
    std::filesystem::path old_folder;
};

// Sets the file-creation mask until the end.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_mask;
};

// Writes `content` to `path` (creating its folder) and gives it exactly `mode`.
void write_file_with_mode(const std::filesystem::path& path, const std::string& content, mode_t mode);

// What one run of a recording script saw.
struct Record {
    std::string working_folder; // physical, symbolic links resolved
    std::string program;        // $0: the path it was started by
    std::vector<std::string> arguments;
    std::vector<int> descriptors; // open in `ls` that it ran, whose own listing is among them
};

// An executable shell script at `path` that, on every run, leaves one record in `record_folder`.
void write_recording_script(const std::filesystem::path& path, const std::filesystem::path& record_folder);

// Waits (up to a generous time-out) until `count` runs have left their records, and returns them.
std::vector<Record> wait_for_records(const std::filesystem::path& record_folder, std::size_t count = 1);

// True when this process has no child at all, so none can stay behind as a zombie.
bool has_no_children();
