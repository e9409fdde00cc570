/*
 * Runs programs under strace by building one argument list and handing it to run_process.
 */
#include "support/traced.h"

#include <filesystem>

namespace {

constexpr char STRACE[] = "/usr/bin/strace";

} // namespace

bool strace_works() {
    return std::filesystem::exists(STRACE) &&
           run_process({STRACE, "-qq", "-o", "/dev/null", "/bin/true"}).exit_status == 0;
}

ProcessResult run_traced(std::vector<std::string> options, const std::vector<std::string>& command) {
    options.insert(options.begin(), {STRACE, "-qq", "-E", "LSAN_OPTIONS=detect_leaks=0"});
    // The command goes last, as strace passes everything after the program's name to it.
    options.insert(options.end(), command.begin(), command.end());
    return run_process(options);
}
