// Gathering lines into group runs and working out their timing.
#include "results/GroupRuns.h"

#include <algorithm>

#include "results/ResultsLog.h"

namespace {

// Group runs still open for lines: a group's lines follow one another in
// the log, but a station's line may come after the next group's first.
constexpr size_t kOpenRuns = 4;

void Summarize(GroupRun* run) {
    std::sort(run->lines.begin(), run->lines.end(), [](const LogLine& a, const LogLine& b) { return a.station < b.station; });
    run->stations = 0;
    run->aggregate = 0;
    run->clocksMeasured = true;
    run->clockUncertaintyUs = 0;
    int64_t firstStart = INT64_MAX, lastStart = INT64_MIN, firstEnd = INT64_MAX, lastEnd = INT64_MIN;
    for (size_t i = 0; i < run->lines.size(); ++i) {
        const LogLine& line = run->lines[i];
        run->stations = std::max(run->stations, line.stations);
        run->aggregate += line.kbPerSec;
        if (line.kbPerSec < run->lines[run->slowest].kbPerSec) run->slowest = i;
        // On the server's clock; a line without its clock's offset is taken
        // as it stands, and the run says its clocks were not all measured.
        int64_t offset = line.hasClock ? line.clockOffsetUs : 0;
        if (!line.hasClock) run->clocksMeasured = false;
        run->clockUncertaintyUs = std::max(run->clockUncertaintyUs, line.hasClock ? line.clockUncertaintyUs : 0);
        firstStart = std::min(firstStart, line.wallStartUs + offset);
        lastStart = std::max(lastStart, line.wallStartUs + offset);
        firstEnd = std::min(firstEnd, line.wallEndUs + offset);
        lastEnd = std::max(lastEnd, line.wallEndUs + offset);
    }
    run->skewUs = lastStart - firstStart;
    int64_t span = lastEnd - firstStart;
    int64_t together = std::max<int64_t>(0, firstEnd - lastStart);
    run->overlap = span > 0 ? static_cast<double>(together) / static_cast<double>(span) : 1.0;
}

bool HasStation(const GroupRun& run, int32_t station) {
    return std::any_of(run.lines.begin(), run.lines.end(), [&](const LogLine& line) { return line.station == station; });
}

}  // namespace

std::string RunKey(const LogLine& line) {
    return std::string(1, line.readWrite) + line.overlaySequential + "/" + std::to_string(line.recordSize) + "/" +
           std::to_string(line.iterations) + "/" + line.fileSystem;
}

std::vector<GroupRun> GroupLogLines(const std::vector<LogLine>& lines) {
    std::vector<GroupRun> runs;
    for (const LogLine& line : lines) {
        GroupRun* joined = nullptr;
        for (size_t back = 0; back < std::min(kOpenRuns, runs.size()) && joined == nullptr; ++back) {
            GroupRun& run = runs[runs.size() - 1 - back];
            if (SameGroupRun(run.lines.front(), line) && !HasStation(run, line.station)) joined = &run;
        }
        if (joined == nullptr) {
            runs.emplace_back();
            joined = &runs.back();
        }
        joined->lines.push_back(line);
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        Summarize(&runs[i]);
        const std::string key = RunKey(runs[i].lines.front());
        for (size_t j = i; j-- > 0;) {
            if (RunKey(runs[j].lines.front()) != key) continue;
            runs[i].previous = static_cast<int>(j);
            if (runs[j].aggregate > 0) runs[i].changePercent = (runs[i].aggregate - runs[j].aggregate) / runs[j].aggregate * 100;
            break;
        }
    }
    return runs;
}
