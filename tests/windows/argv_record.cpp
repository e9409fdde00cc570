// Stands in for the game under wine: writes how it was started (its arguments as UTF-8, its working
// folder) as one JSON object to the file that the environment variable QEL_RECORD names.

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/arguments.h"
#include "platform/replace_file.h"
#include "platform/utf8_path.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = utf8_arguments(argc, argv);
    const wchar_t* record = ::_wgetenv(L"QEL_RECORD");
    if (!record)
        return 2;
    const nlohmann::json run = {
        {"arguments", std::vector<std::string>(arguments.begin() + 1, arguments.end())},
        {"working_folder", path_to_utf8(std::filesystem::current_path())},
    };
    replace_file(std::filesystem::path(record), run.dump(), 0644);
    return 0;
}
