// One timed test run against this station's test file, and its counters.
// Only this file writes the counters; the figures read them.
#pragma once
#include <cstdint>

extern uint16_t r_iter;     // transfers completed in the run
extern int32_t r_io;        // bytes moved since the last live figure
extern int32_t r_iototal;   // bytes up to the last live figure; after the run, all
extern uint16_t r_time;     // whole seconds elapsed in the run
extern uint16_t r_delta;    // seconds since the previous live figure; 0 before the first
extern uint16_t r_frac;     // hundredths of the run's last clock sample
extern uint16_t startfrac;  // hundredths of the start sample (0-4)
extern uint16_t lasttime;   // seconds field of the last sample with a live figure

constexpr int16_t kBufferSize = 4096;

// Zeroes r_iter, r_delta, r_time, r_io and r_iototal.
void InitResults();
// Runs `iterations` transfers of `recordSize` bytes with the parameters of
// syncRecord; 0 when all completed, non-zero when the run ended early.
int16_t DoTest();
