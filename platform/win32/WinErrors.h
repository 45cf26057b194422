// Translation of Windows error codes into the program's last-error numbers,
// the same numbers the POSIX backend records for the same kinds of failure.
// Internal to the Windows backend.
#pragma once
#include <cstdint>

#include "platform/posix/ErrnoMap.h"

// The number for a failure of `operation` with Windows error `code`
// (GetLastError). `nothingWritten` marks a write that moved no byte without
// reporting an error.
int16_t TranslateWinError(FileOperation operation, unsigned long code, bool nothingWritten = false);
