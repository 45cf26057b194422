// Translation of the system's errno values into the program's last-error
// numbers. Internal to the platform layer; tests check the table.
#pragma once
#include <cstdint>

enum class FileOperation { Open, Create, Read, Write, Seek, Close, Delete, Lock, Unlock, Flush };

// The number for a failure of `operation` with `err`. `nothingWritten` marks
// a write that moved no byte without reporting an error.
int16_t TranslateErrno(FileOperation operation, int err, bool nothingWritten = false);
