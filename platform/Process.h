// The process: taking over the console, the standard streams, termination
// signals and the exit.
#pragma once
#include <cstddef>
#include <cstdint>

// Takes over the console and installs the handlers for SIGINT, SIGTERM and
// SIGHUP. Called once, first thing.
void PlatformStart();
// Standard output as a stream. When it is the terminal the text appears in
// the screen at the cursor, which moves as a stream would move it.
void StdoutWrite(const char* text, size_t length);
// Standard error; on the terminal the console is handed back first, so the
// text stays visible after the program ends.
void StderrWrite(const char* text, size_t length);
// Restores the console, flushes and closes everything, ends the process.
[[noreturn]] void ProcessExit(int status);
// The termination signal received (SIGINT, SIGTERM or SIGHUP), or 0.
int PendingTermination();
