// The counters of a test run. Only the test run writes them (TestRun.cpp);
// the figures read them.
#pragma once
#include <cstdint>

inline uint16_t r_iter = 0;     // transfers completed in the run
inline int32_t r_io = 0;        // bytes moved since the last live figure
inline int32_t r_iototal = 0;   // bytes up to the last live figure; after the run, all
inline uint16_t r_time = 0;     // whole seconds elapsed in the run
inline uint16_t r_delta = 0;    // seconds since the previous live figure; 0 before the first
inline int64_t r_startus = 0;   // the run's clock (Clock.h) at the start sample, microseconds
inline int64_t r_lastus = 0;    // the same clock at the run's last sample
inline int64_t r_wallstartus = 0; // the wall clock at the start sample, microseconds since 1970 UTC
inline int64_t r_startsecond = 0; // the group's start second, seconds since 1970 UTC
inline bool r_direct = false;    // the run's transfers bypassed the client's cache
inline bool r_gathered = false;  // ... but its client gathered the direct writes before the server had them
