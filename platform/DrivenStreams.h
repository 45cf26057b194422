// The standard streams of a program another program drives (nptest-agent):
// its report alone on standard output, its notices moved to standard
// error, and standard input read without waiting. Both headless backends
// provide them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// From this call on the notices (StdoutWrite) go to standard error, so that
// standard output carries only what StdoutReport writes.
void NoticesToStderr();
void StdoutReport(const std::string& text);
// Standard input without waiting: the count of bytes read into `buffer`, 0
// when none are ready, -1 once the input has ended (or cannot be read).
int StdinReadReady(char* buffer, size_t size);
// Waits up to `milliseconds` until standard input has bytes or has ended;
// a termination signal ends the wait early.
void StdinAwait(uint32_t milliseconds);
