// The one way every failure ends the program: the screen blanked, the cursor
// given back, one line on standard error, exit status -1.
#pragma once
#include <cstdint>

// Never returns. `s` is a format with the values it consumes; the line is the
// message, ": " and the text of the last-error number.
[[noreturn]] void Error(const char* s, ...) __attribute__((format(printf, 1, 2)));
// Ends the process with `exitcode` (the parent sees its low 8 bits).
[[noreturn]] void ExitProgram(int16_t exitcode);
// The system text of a last-error number; "Unknown error" outside 0-36.
const char* ErrorText(int16_t number);
