// What the fuzz targets share: a scratch directory on tmpfs that is the
// current directory only while an input runs (so the fuzzer's own relative
// paths keep working), the fatal exit turned into an exception so that one
// input's fatal end does not end the fuzzer, the station's state put back
// between inputs, a virtual wall clock, and raw access to the sync file as
// another station would have it.
//
// The targets are built two ways: with libFuzzer (clang, -DNPTEST_FUZZ=ON),
// and with ReplayMain.cpp, which runs a target once over the files it is
// given (the corpus replay of the ordinary test run).
#pragma once
#include <cstddef>
#include <cstdint>

#include "sync/SyncFile.h"

// Thrown by the exit hook: the station ended with `status`.
struct StationExit {
    int status;
};

// Stops the process with a message on standard error: a finding.
[[noreturn]] void FuzzFail(const char* what);
#define FUZZ_CHECK(condition) \
    ((condition) ? (void)0 : FuzzFail("check failed: " #condition " at " __FILE__ ":" FUZZ_LINE(__LINE__)))
#define FUZZ_LINE(line) FUZZ_LINE_TEXT(line)
#define FUZZ_LINE_TEXT(line) #line

// Enters the target's scratch directory (made on first use and removed at
// exit), empties it, resets the headless backend and the station's globals,
// and makes the process exit throw StationExit.
void FuzzBeginInput(const char* target);
// Closes every handle the input left open (their locks go with them),
// empties the scratch directory and returns to the directory before.
void FuzzEndInput();

// The virtual wall clock: milliseconds since a midnight; the headless clock
// reads it once FuzzUseVirtualClock has been called in the input.
extern int64_t fuzzClockMs;
void FuzzUseVirtualClock();

// The shared record and data records as they are in the sync file, read and
// written without the lock (the station under test holds none while it
// sleeps). False when the file is shorter than the record.
bool FuzzPeekSyncRecord(SyncRecord* record);
void FuzzPokeSyncRecord(const SyncRecord& record);
bool FuzzPeekDataRecord(int16_t station, DataRecord* record);
void FuzzPokeDataRecord(int16_t station, const DataRecord& record);
