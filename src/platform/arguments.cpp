/*
 * Converts between UTF-8 argument lists and the single wide command line a Windows process gets;
 * elsewhere argv is copied as it is.
 */
#include "platform/arguments.h"

#ifdef _WIN32
#include <filesystem>

// shellapi.h needs what windows.h declares.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/utf8_path.h"
#endif

#ifdef _WIN32
namespace {

std::wstring quoted_argument(const std::wstring& argument) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character is known: two before a quote become
        // five, two before a letter stay two.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // The closing quote follows these, so they are doubled; a single one at the end would escape
    // it.
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

} // namespace

std::wstring windows_command_line(const std::string& program, const std::vector<std::string>& arguments) {
    std::wstring command_line = quoted_argument(path_from_utf8(program).wstring());
    for (const std::string& argument : arguments)
        command_line += L" " + quoted_argument(path_from_utf8(argument).wstring());
    return command_line;
}
#endif

std::vector<std::string> utf8_arguments([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
    std::vector<std::string> arguments;
#ifdef _WIN32
    int count = 0;
    // The array is one block, freed as a whole; when the split fails, the list comes back empty,
    // without even the program name.
    if (wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            arguments.push_back(path_to_utf8(std::filesystem::path(wide[i])));
        ::LocalFree(wide);
    }
#else
    arguments.assign(argv, argv + argc);
#endif
    return arguments;
}
