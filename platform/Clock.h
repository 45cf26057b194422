// Wall clock, a clock that never jumps, and sleep.
#pragma once
#include <cstdint>

struct DATETIME {
    uint8_t hours;
    uint8_t minutes;
    uint8_t seconds;
    uint8_t hundredths;
    uint8_t day;
    uint8_t month;
    uint16_t year;
    int16_t timezone;  // minutes west of UTC
    uint8_t weekday;   // 0 = Sunday
};

// Local wall-clock time; never fails.
void DosGetDateTime(DATETIME* dateTime);
// The fields of `utcSecond`, counted from 1970-01-01 00:00 UTC, in UTC
// (timezone 0, hundredths 0); years 1 to 9999 at least.
void UtcDateTime(int64_t utcSecond, DATETIME* dateTime);
// The wall clock in microseconds since 1970-01-01 00:00 UTC. Never fails.
int64_t WallMicroseconds();
// Microseconds of a clock that only moves forward, whatever is done to the
// wall clock; its zero means nothing. Never fails.
int64_t MonotonicMicroseconds();
// Milliseconds from now until the wall clock's seconds value next changes,
// 1-1000. Never fails.
uint32_t MillisecondsToNextSecond();
// The run's clock, read after every transfer: microseconds of a clock that
// never jumps and is never steered toward a time server, for the price of a
// few instructions where the processor keeps a count the system trusts,
// else one reading of the system's clock. It never goes back; its zero
// means nothing, and its readings compare only with each other.
int64_t RunClockMicroseconds();
// The wall clock's fields and RunClockMicroseconds() read together. Returns
// the reading of the run's clock before which the wall clock still shows
// the second of these fields (a little before that second ends), at most a
// second on: a loop that reads only the run's clock samples again then,
// and a wall clock that is set shows within a second.
int64_t SampleRunClocks(DATETIME* dateTime, int64_t* runUs);
// Sleeps; returns early when a termination signal arrives (Process.h).
void DosSleep(uint32_t milliseconds);
// Milliseconds of a clock that never jumps, for deadlines and pauses.
int64_t MonotonicMs();
