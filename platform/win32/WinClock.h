// The real clocks and the sleep, shared by both Windows backends. Internal
// to the Windows backend.
#pragma once
#include <cstdint>

#include "platform/Clock.h"

void WinGetDateTime(DATETIME* dateTime);
// Sleeps, cut short by a termination request (a console control event).
void WinSleep(uint32_t milliseconds);
// Microseconds of the performance counter, which never jumps.
int64_t WinMonotonicUs();
// Milliseconds until the wall clock's seconds value next changes, 1-1000.
uint32_t WinMillisecondsToNextSecond();
