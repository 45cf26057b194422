// The station from start to end: join, draw, edit and run tests, leave.
#pragma once
#include <cstdint>

extern int16_t testFile;  // handle of this station's test file
extern char buffer[4096]; // I/O buffer of every run, all '*'; scratch for the file name

// Runs the station and ends the process: status 0 after leaving normally,
// 128 + the signal after a termination signal made it leave.
[[noreturn]] void StationMain();
