// One timed test run against this station's test file: the file, the buffer
// every transfer moves, and the counters (Counters.h), which only the run
// writes.
#pragma once
#include <cstdint>

#include "measure/Counters.h"

constexpr int16_t kBufferSize = 4096;

extern int16_t testFile;           // handle of this station's test file
extern char buffer[kBufferSize];   // I/O buffer of every run, all '*'; scratch for the file name

// Called right after each live figure of a run is shown, while the counters
// still hold what it shows (r_io the bytes of its interval). A station
// driven by another program reports the figure from here; nullptr: nothing.
using LiveFigureObserver = void (*)();
extern LiveFigureObserver liveFigureObserver;

// Zeroes r_iter, r_delta, r_time, r_io and r_iototal.
void InitResults();
// Runs `iterations` transfers of `recordSize` bytes with the parameters of
// syncRecord; 0 when all completed, non-zero when the run ended early.
int16_t DoTest();
