// Time arithmetic of the test run, apart from reading the clock.
#pragma once
#include <cstdint>

#include "platform/Clock.h"

constexpr int32_t kSecondsPerDay = 86400;

// Seconds since midnight of a clock sample.
int32_t SecondOfDay(const DATETIME& sample);
// Whole seconds from one second of the day to a later one, wrapping at
// midnight: a transfer that stalls for minutes is counted in full.
int32_t SecondsBetween(int32_t earlier, int32_t later);
