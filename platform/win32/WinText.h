// Names between the program's narrow strings and Windows' wide ones.
// Internal to the Windows backend.
#pragma once
#include <string>

// A name or path as the program holds it (the ANSI code page, as the C
// runtime hands over the command line) in UTF-16.
std::wstring WideText(const char* text);
// UTF-16 text from Windows as UTF-8.
std::string Utf8Text(const wchar_t* text);
