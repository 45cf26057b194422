// What a run keeps beyond its counters, for the results log: the time of
// each transfer and the bytes of each whole second. The timed loop records
// into arrays made before the run (one store per transfer, nothing
// allocated); the summaries are worked out after it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Enough for every iteration count a shared record can hold (r_iter counts
// in 16 bits), so the timed loop stores without a bounds check.
constexpr size_t kMaxTracedTransfers = 65536;
// An hour of seconds; a longer run keeps its first hour.
constexpr size_t kMaxTracedSeconds = 3600;

inline uint32_t r_transferus[kMaxTracedTransfers];  // microseconds of transfer i (saturated)
inline uint32_t r_seconds = 0;                      // whole seconds recorded in r_secondbytes
inline int64_t r_secondbytes[kMaxTracedSeconds];    // bytes completed in each whole second
inline bool r_secondscut = false;                   // the run went on past kMaxTracedSeconds

// Forgets the last run's record.
void ClearTrace();
// The time of transfer `index` (from 0), from two samples of the clock that
// never jumps.
inline void TraceTransfer(uint16_t index, int64_t microseconds) {
    r_transferus[index] = static_cast<uint32_t>(microseconds < UINT32_MAX ? microseconds : UINT32_MAX);
}
// `bytes` completed over the last `seconds` whole seconds: those before the
// last saw no transfer end.
void TraceSeconds(int64_t bytes, uint16_t seconds);

struct LatencySummary {
    bool any = false;  // false when no transfer was made
    int64_t min = 0, p50 = 0, p99 = 0, max = 0;
};
// Over the first `transfers` transfers; percentiles by nearest rank.
LatencySummary SummarizeLatency(uint32_t transfers);
// KB/s of each recorded second.
std::vector<double> SecondFigures();
