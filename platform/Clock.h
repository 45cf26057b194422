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
// Both clocks for the price of one reading, for a loop that samples after
// every transfer: the wall clock's fields and MonotonicMicroseconds(). The
// fields follow from the clock that never jumps until the second they show
// has passed, and are then read afresh from the wall clock: a wall clock
// that is set shows within a second.
void SampleRunClocks(DATETIME* dateTime, int64_t* monotonicUs);
// Sleeps; returns early when a termination signal arrives (Process.h).
void DosSleep(uint32_t milliseconds);
// Milliseconds of a clock that never jumps, for deadlines and pauses.
int64_t MonotonicMs();
