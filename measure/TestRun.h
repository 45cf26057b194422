// One timed test run against this station's test file: the file, the buffer
// every transfer moves, and the counters (Counters.h), which only the run
// writes.
#pragma once
#include <cstdint>

#include "measure/Counters.h"
#include "platform/Clock.h"

constexpr int16_t kBufferSize = 4096;

extern int16_t testFile;           // handle of this station's test file
extern char buffer[kBufferSize];   // I/O buffer of every run, all '*'; scratch for the file name

// Called right after each live figure of a run is shown, while the counters
// still hold what it shows (r_io the bytes of its interval). A station
// driven by another program reports the figure from here; nullptr: nothing.
using LiveFigureObserver = void (*)();
extern LiveFigureObserver liveFigureObserver;

// Second of the day at whose beginning the next run starts, as the group
// agreed on it; -1 (or a second that has passed) starts at the next second.
extern int32_t runStartSecond;

// Sets runStartSecond to the second the whole group starts at: the one the
// start stamp named (agreedStartSecond) when it lies 1 to 3 seconds after
// the moment this station learned of the start, whatever moment of a second
// that was. Without a stamp (started at a station built before them): the
// one after the second in which this station learned of the start (the
// others learn of it at their refresh right after a second begins), and
// where F1 was pressed one later still.
void AgreeOnStart(const DATETIME& learnedAt, bool pressedHere);

// Zeroes r_iter, r_delta, r_time, r_io and r_iototal.
void InitResults();
// Runs `iterations` transfers of `recordSize` bytes with the parameters of
// syncRecord, starting right after the wall clock enters runStartSecond;
// 0 when all completed, non-zero when the run ended early.
int16_t DoTest();
