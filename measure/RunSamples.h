// For the tests of a run's timing only: the clock fields of the samples a
// run took, as it read them. The run writes them (TestRun.cpp); no figure
// and no other part of the station reads them.
#pragma once
#include <cstdint>

inline uint16_t r_frac = 0;     // hundredths of the run's last clock sample
inline uint16_t startfrac = 0;  // hundredths of the start sample (0 unless woken late)
inline uint16_t lasttime = 0;   // seconds field of the last sample with a live figure
