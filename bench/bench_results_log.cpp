// Cost of the results log to a group: every station appends its line after
// its run, all at about the same moment, and an agent then reads the log's
// end to count the stations that reported.
//
// In DIR (default: the current directory), N processes (default 200) start
// their append at one instant of the wall clock, with lines the size of a
// 1000-transfer run's; then each reads the end of the log as an agent does
// for its aggregate. The log already holds 8 MB of earlier runs, as a log
// near its move aside does. Measured side by side in one run: the same with
// one process alone. Printed: per append and per read the median, the 99th
// percentile and the longest, the span from the instant to the last line in,
// and the ratios of the group's figures to the lone station's.
//
// Usage: bench_results_log [DIR [N]]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "results/ResultsLog.h"

namespace {

struct Sample {
    int64_t appendUs;
    int64_t readUs;
    int64_t doneAtUs;  // wall clock when the line was in
    int32_t failed;
};

LogLine LineOf(int32_t station, int32_t stations, int64_t startSecond) {
    LogLine line;
    line.start = IsoSecond(startSecond);
    line.recordSize = 4096;
    line.iterations = 1000;
    line.host = "bench-host-" + std::to_string(station);
    line.station = station;
    line.stations = stations;
    line.transfers = 1000;
    line.bytes = 4096000;
    line.elapsedUs = 1500000;
    line.kbPerSec = 2666.67;
    line.completed = true;
    line.direct = true;
    line.fileSystem = "fuse.glusterfs";
    line.mountOptions = "rw,relatime,user_id=0,group_id=0,default_permissions,allow_other,max_read=131072";
    line.program = "nptest-agent";
    line.version = "2.50";
    line.hasLatency = true;
    line.latencyMin = 800;
    line.latencyP50 = 1300;
    line.latencyP99 = 3600;
    line.latencyMax = 9000;
    line.perSecond = {2700.25};
    line.wallStartUs = startSecond * 1000000;
    line.wallEndUs = line.wallStartUs + line.elapsedUs;
    return line;
}

// N processes from `atUs` on; their samples.
std::vector<Sample> Group(int stations, int64_t atUs) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    for (int station = 1; station <= stations; ++station) {
        if (fork() == 0) {
            close(fds[0]);
            LogLine line = LineOf(station, stations, atUs / 1000000);
            while (WallMicroseconds() < atUs) DosSleep(1);
            Sample sample{};
            int64_t began = MonotonicMicroseconds();
            sample.failed = AppendLogLine(line) != 0;
            sample.appendUs = MonotonicMicroseconds() - began;
            sample.doneAtUs = WallMicroseconds();
            began = MonotonicMicroseconds();
            RecentLogLines(48 * 1024 * static_cast<size_t>(stations + 1), line);
            sample.readUs = MonotonicMicroseconds() - began;
            if (write(fds[1], &sample, sizeof sample) != sizeof sample) _exit(1);
            _exit(0);
        }
    }
    close(fds[1]);
    std::vector<Sample> samples;
    Sample sample{};
    while (read(fds[0], &sample, sizeof sample) == sizeof sample) samples.push_back(sample);
    close(fds[0]);
    while (wait(nullptr) > 0) {
    }
    return samples;
}

struct Figures {
    double p50, p99, max;
};

Figures Of(std::vector<int64_t> values) {
    std::sort(values.begin(), values.end());
    auto rank = [&](size_t percent) { return values[(values.size() * percent + 99) / 100 - 1] / 1000.0; };
    return {rank(50), rank(99), values.back() / 1000.0};
}

void Print(const char* what, const std::vector<Sample>& samples, int64_t atUs, Figures* append, Figures* readTail,
           double* spanMs) {
    std::vector<int64_t> appends, reads;
    int64_t last = atUs;
    int failed = 0;
    for (const Sample& s : samples) {
        appends.push_back(s.appendUs);
        reads.push_back(s.readUs);
        last = std::max(last, s.doneAtUs);
        failed += s.failed;
    }
    *append = Of(appends);
    *readTail = Of(reads);
    *spanMs = (last - atUs) / 1000.0;
    printf("%s: %zu stations, %d failed\n", what, samples.size(), failed);
    printf("  append ms   p50 %8.2f  p99 %8.2f  max %8.2f\n", append->p50, append->p99, append->max);
    printf("  read ms     p50 %8.2f  p99 %8.2f  max %8.2f\n", readTail->p50, readTail->p99, readTail->max);
    printf("  every line in %.1f ms after the instant\n", *spanMs);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && FileChangeDirectory(argv[1]) != 0) {
        fprintf(stderr, "bench_results_log: cannot enter %s\n", argv[1]);
        return 1;
    }
    int stations = argc > 2 ? atoi(argv[2]) : 200;
    if (stations < 1 || stations > 1000) stations = 200;
    FileDelete(kLogName);
    {
        std::ofstream log(kLogName, std::ios::binary);
        const std::string earlier = EncodeLogLine(LineOf(1, 1, WallMicroseconds() / 1000000 - 3600));
        for (size_t written = 0; written < (size_t{8} << 20); written += earlier.size()) log << earlier;
    }
    // On the server before the first measured append, which would flush it.
    int16_t handle = FileOpenPlain(kLogName, true);
    int64_t ignored = 0;
    if (handle >= 0) FileServerTime(handle, &ignored);
    if (handle >= 0) FileClose(handle);
    int64_t at = (WallMicroseconds() / 1000000 + 2) * 1000000;
    Figures loneAppend{}, loneRead{};
    double loneSpan = 0;
    Print("one station", Group(1, at), at, &loneAppend, &loneRead, &loneSpan);
    at = (WallMicroseconds() / 1000000 + 2) * 1000000;
    Figures groupAppend{}, groupRead{};
    double groupSpan = 0;
    Print("the group", Group(stations, at), at, &groupAppend, &groupRead, &groupSpan);
    printf("ratio group / one: append p50 %.1f, p99 %.1f; read p50 %.1f; every line in %.1f\n",
           groupAppend.p50 / loneAppend.p50, groupAppend.p99 / loneAppend.p99, groupRead.p50 / loneRead.p50,
           groupSpan / loneSpan);
    return 0;
}
