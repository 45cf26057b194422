// The one way every failure ends the program: the screen blanked, the cursor
// given back, one line on standard error, exit status -1. Also the exit
// status of a station that a termination signal made leave, decided here
// once for every place that ends the process on one.
#pragma once
#include <cstdint>

// Never returns. `s` is a format with the values it consumes; the line is the
// message, ": " and the text of the last-error number.
[[noreturn]] void Error(const char* s, ...) __attribute__((format(printf, 1, 2)));
// Ends the process with `exitcode` (the parent sees its low 8 bits).
[[noreturn]] void ExitProgram(int16_t exitcode);
// 128 + the termination signal received, as the system reports a process
// that signal ended; 0 when none arrived.
int16_t LeavingStatus();
// Ends the process with LeavingStatus(), for a station told to end at a point
// where it cannot leave the group in order.
[[noreturn]] void ExitOnTermination();
// The system text of a last-error number; "Unknown error" outside 0-36.
const char* ErrorText(int16_t number);
// What the report says of the last error: the file services' own words for
// a refused file where they have them, else the text of lastError.
const char* LastErrorText();
