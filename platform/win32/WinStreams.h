// Writing whole buffers to a handle. Internal to the Windows backend.
#pragma once
#include <windows.h>

#include <cstddef>

// Writes all of `text`; stops at an error.
void WriteAll(HANDLE handle, const char* text, size_t length);
