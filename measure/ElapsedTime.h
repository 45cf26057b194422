// Time arithmetic of the test run, apart from reading the clocks: plain
// numbers in, plain numbers out, so that the minute, midnight and
// microsecond cases are checked without a clock.
#pragma once
#include <cstdint>

#include "platform/Clock.h"

constexpr int32_t kSecondsPerDay = 86400;

// Seconds since midnight of a clock sample.
int32_t SecondOfDay(const DATETIME& sample);
// Whole seconds from one second of the day to a later one, wrapping at
// midnight: a transfer that stalls for minutes is counted in full.
int32_t SecondsBetween(int32_t earlier, int32_t later);
// The second of the day after `second`.
int32_t NextSecond(int32_t second);

// Seconds between two readings of the clock that never jumps; 0 when the
// second reading is not later.
double ElapsedSeconds(int64_t startUs, int64_t endUs);
// KB/s (1 KB = 1024 bytes) of `bytes` moved in `elapsedUs`; 0 when nothing
// moved or no time passed.
double KilobytesPerSecond(int64_t bytes, int64_t elapsedUs);
// A speed as the sync file carries it: hundredths of KB/s, rounded half up,
// held within 32 bits.
int32_t PublishedSpeed(double kilobytesPerSecond);

// The second of the day a run starts at, given the current one: `wanted`
// when it is one to three seconds ahead (the start the group agreed on),
// otherwise the next second (the agreed one has passed, or none was given).
int32_t StartSecond(int32_t now, int32_t wanted);
// How long to sleep after a sample at `hundredths` while waiting for a new
// second: what is surely left of the second before its last hundredth, and
// 0 in that hundredth, which the wait spends looking at the clock.
uint32_t StartWaitMs(uint8_t hundredths);
