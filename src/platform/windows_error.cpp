/*
 * Asks Windows to describe an error code and returns the text trimmed, or the bare number when the
 * system has no description.
 */
#include "platform/windows_error.h"

#include <filesystem>

#include <windows.h>

#include "platform/utf8_path.h"

std::string windows_error_text(unsigned long error) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                              FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0)
        return "Windows error " + std::to_string(error);
    // The system allocated the buffer, so it is copied first and then released with LocalFree.
    std::wstring message(text, length);
    ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return path_to_utf8(std::filesystem::path(message));
}
