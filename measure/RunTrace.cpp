// The run's record of transfer times and whole seconds, summed up.
#include "measure/RunTrace.h"

#include <algorithm>

void ClearTrace() {
    r_seconds = 0;
    r_secondscut = false;
}

void TraceSeconds(int64_t bytes, uint16_t seconds) {
    for (uint16_t second = 1; second <= seconds; ++second) {
        if (r_seconds >= kMaxTracedSeconds) {
            r_secondscut = true;
            return;
        }
        r_secondbytes[r_seconds++] = second == seconds ? bytes : 0;
    }
}

LatencySummary SummarizeLatency(uint32_t transfers) {
    static uint32_t sorted[kMaxTracedTransfers];
    LatencySummary summary;
    size_t count = std::min<size_t>(transfers, kMaxTracedTransfers);
    if (count == 0) return summary;
    std::copy(r_transferus, r_transferus + count, sorted);
    std::sort(sorted, sorted + count);
    auto rank = [&](size_t percent) { return sorted[(count * percent + 99) / 100 - 1]; };
    summary.any = true;
    summary.min = sorted[0];
    summary.p50 = rank(50);
    summary.p99 = rank(99);
    summary.max = sorted[count - 1];
    return summary;
}

std::vector<double> SecondFigures() {
    std::vector<double> figures;
    figures.reserve(r_seconds);
    for (uint32_t second = 0; second < r_seconds; ++second) figures.push_back(static_cast<double>(r_secondbytes[second]) / 1024.0);
    return figures;
}
