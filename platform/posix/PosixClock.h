// The real clocks, shared by both backends. Internal to the platform.
#pragma once
#include <cstdint>

#include "platform/Clock.h"

void PosixGetDateTime(DATETIME* dateTime);
// Milliseconds until the next whole second of the real wall clock, 1-1000.
uint32_t PosixMillisecondsToNextSecond();
// Sleeps, cut short by a termination signal.
void PosixSleep(uint32_t milliseconds);
// Microseconds of the clock that never jumps.
int64_t PosixMonotonicUs();
// RunClockMicroseconds and SampleRunClocks on the real clocks.
int64_t PosixRunClockUs();
int64_t PosixSampleRunClocks(DATETIME* dateTime, int64_t* runUs);
