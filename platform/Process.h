// The process: taking over the console, the standard streams, termination
// signals and the exit.
#pragma once
#include <cstddef>
#include <cstdint>

// Opens descriptors 0-2 on /dev/null where the program was started without
// them, takes over the console and installs the handlers for every signal
// whose default ends the process. Called once, first thing.
void PlatformStart();
// Standard output as a stream. When it is the terminal the text appears in
// the screen at the cursor, which moves as a stream would move it.
void StdoutWrite(const char* text, size_t length);
// Standard error; on the terminal the console is handed back first, so the
// text stays visible after the program ends.
void StderrWrite(const char* text, size_t length);
// Restores the console, flushes and closes everything, ends the process.
[[noreturn]] void ProcessExit(int status);
// The termination signal received (any signal whose default ends the
// process, but those of the program's own faults), or 0.
int PendingTermination();
