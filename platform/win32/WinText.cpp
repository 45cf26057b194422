/*
 * Both conversions call Windows twice, first to measure and then to fill, and return an empty
 * string when measuring fails.
 */
#include "platform/win32/WinText.h"

#include <windows.h>

std::wstring WideText(const char* text) {
    int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length);
    // The -1 made the count include the terminating null: "abc" measures 4 and keeps 3.
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

std::string Utf8Text(const wchar_t* text) {
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), length, nullptr, nullptr);
    // Counted in bytes, null included: L"é" measures 3 and keeps 2.
    narrow.resize(static_cast<size_t>(length - 1));
    return narrow;
}
