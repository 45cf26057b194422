// Cost of a timed test run against a bare loop of the same writes.
//
// A station's DoTest of 1000 writes of 4096 bytes to its test file in a
// RAM-backed directory (/dev/shm), sequential and overlayed, measured side by
// side in one process with two bare loops over the same file:
//   - the station's own handle API (FileSeek, FileWrite on the test file's
//     handle): the same writes the run makes, and the reference of the goal,
//     DoTest at most 5 % dearer;
//   - write(2), with lseek(2) before each write when overlayed, on a
//     descriptor of its own: the floor under any loop, shown for comparison.
// The three alternate run by run (in turn forwards and backwards).
//
// DoTest is timed twice over: the whole call, and its timed part, from the
// start sample to the sample after the last transfer, which is the span the
// station's figure is computed from. The whole call adds what the run does
// before its start (clearing the status zone, the settings and zero figures)
// and after its last sample (the final figure and the publication of the
// speed in the sync file); after 4 MB of copying those meet cold caches and
// cost some 10-20 microseconds. The wait for the start of a wall-clock second
// is in neither: the clock hook hands DoTest a start sample at hundredths 0,
// and every later sample is the real clock's, at the real clock's cost.
//
// Printed: the best and the median time of each, and three ratios: of the
// bests, of the medians, and the median of the ratios of runs made back to
// back, the steadiest on a busy machine. Also the cost of one clock sample,
// which the run takes after every transfer, against one bare write.
//
// Usage: bench_testrun [runs]   (default 51)
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console/Screen.h"
#include "measure/TestRun.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/headless/Headless.h"
#include "platform/posix/PosixClock.h"
#include "sync/Membership.h"
#include "sync/SyncFile.h"

namespace {

constexpr int kTransfers = 1000;
constexpr int kRecordSize = 4096;
const char* const kTestFileName = "VX$TEST.001";

double NowMicroseconds() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

int samplesInRun = 0;  // clock samples DoTest has taken in this run
double timedStart = 0, timedEnd = 0;

// The real clock, except that the first sample of a run says hundredths 0,
// so that the run starts at once. The start sample and the one after the
// last transfer also note the time, the others only count.
void BenchClock(DATETIME* sample) {
    PosixGetDateTime(sample);
    if (samplesInRun == 0) {
        sample->hundredths = 0;
        timedStart = NowMicroseconds();
    } else if (samplesInRun == kTransfers) {
        timedEnd = NowMicroseconds();
    }
    ++samplesInRun;
}

struct RunTimes {
    double whole, timed;
};

RunTimes TimeDoTest(bool overlayed) {
    syncRecord.readWrite = 'W';
    syncRecord.overlaySequential = overlayed ? 'O' : 'S';
    syncRecord.recordSize = kRecordSize;
    syncRecord.iterations = kTransfers;
    samplesInRun = 0;
    double start = NowMicroseconds();
    int16_t status = DoTest();
    double elapsed = NowMicroseconds() - start;
    if (status != 0 || r_iter != kTransfers || samplesInRun != kTransfers + 1) {
        fprintf(stderr, "DoTest failed: status %d, %u transfers, %d clock samples\n", status, r_iter, samplesInRun);
        exit(1);
    }
    return {elapsed, timedEnd - timedStart};
}

double TimeHandles(bool overlayed) {
    FileSeek(testFile, 0);
    double start = NowMicroseconds();
    for (int i = 0; i < kTransfers; ++i) {
        if (overlayed) FileSeek(testFile, 0);
        if (FileWrite(testFile, buffer, kRecordSize) != kRecordSize) {
            fprintf(stderr, "FileWrite failed\n");
            exit(1);
        }
    }
    return NowMicroseconds() - start;
}

double TimeSyscalls(int fd, bool overlayed) {
    lseek(fd, 0, SEEK_SET);
    double start = NowMicroseconds();
    for (int i = 0; i < kTransfers; ++i) {
        if (overlayed) lseek(fd, 0, SEEK_SET);
        if (write(fd, buffer, kRecordSize) != kRecordSize) {
            perror("write");
            exit(1);
        }
    }
    return NowMicroseconds() - start;
}

// Nanoseconds of one clock sample as the run takes it.
double ClockSampleNanoseconds() {
    constexpr int kSamples = 1000000;
    DATETIME sample;
    double start = NowMicroseconds();
    for (int i = 0; i < kSamples; ++i) DosGetDateTime(&sample);
    return (NowMicroseconds() - start) * 1000.0 / kSamples;
}

struct Figures {
    double best, median;
};

Figures Summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples.front(), samples[samples.size() / 2]};
}

// Median of the ratios of the runs made next to each other.
double PairedRatio(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> ratios;
    for (size_t i = 0; i < a.size(); ++i) ratios.push_back(a[i] / b[i]);
    return Summarise(ratios).median;
}

void PrintRatios(const char* name, const std::vector<double>& a, const std::vector<double>& b) {
    Figures x = Summarise(a), y = Summarise(b);
    printf("  %-34s %6.3f %6.3f %6.3f\n", name, x.best / y.best, x.median / y.median, PairedRatio(a, b));
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? atoi(argv[1]) : 51;
    if (runs < 1) runs = 1;

    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/nptest-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) {
        perror("bench directory");
        return 1;
    }

    HeadlessReset();
    SyncronizeInit();
    testFile = FileCreateTest(kTestFileName);
    int fd = open(kTestFileName, O_RDWR);
    if (testFile < 0 || fd < 0) {
        fprintf(stderr, "cannot open the test file in %s\n", pattern.c_str());
        return 1;
    }
    memset(buffer, '*', sizeof buffer);
    BuildScreen();
    HeadlessSetClock(BenchClock);

    printf("DoTest against bare loops: %d writes of %d bytes to a file in %s, %d runs of each\n", kTransfers,
           kRecordSize, base, runs);
    double writeNanoseconds = 0;
    for (bool overlayed : {false, true}) {
        for (int warm = 0; warm < 5; ++warm) {
            TimeDoTest(overlayed);
            TimeHandles(overlayed);
            TimeSyscalls(fd, overlayed);
        }
        std::vector<double> whole, timed, handles, syscalls;
        auto runDoTest = [&] {
            RunTimes times = TimeDoTest(overlayed);
            whole.push_back(times.whole);
            timed.push_back(times.timed);
        };
        for (int run = 0; run < runs; ++run) {
            // Alternate the order so that none always follows another.
            if (run % 2 == 0) {
                runDoTest();
                handles.push_back(TimeHandles(overlayed));
                syscalls.push_back(TimeSyscalls(fd, overlayed));
            } else {
                syscalls.push_back(TimeSyscalls(fd, overlayed));
                handles.push_back(TimeHandles(overlayed));
                runDoTest();
            }
        }
        Figures w = Summarise(whole), t = Summarise(timed), h = Summarise(handles), s = Summarise(syscalls);
        if (!overlayed) writeNanoseconds = s.median * 1000.0 / kTransfers;
        printf("\n%s, microseconds a run (best / median):\n", overlayed ? "overlayed" : "sequential");
        printf("  DoTest call %.0f / %.0f, its timed part %.0f / %.0f\n", w.best, w.median, t.best, t.median);
        printf("  bare FileWrite %.0f / %.0f, bare write(2) %.0f / %.0f\n", h.best, h.median, s.best, s.median);
        printf("  %-34s %6s %6s %6s\n", "ratio", "best", "median", "paired");
        PrintRatios("DoTest timed part / bare FileWrite", timed, handles);
        PrintRatios("DoTest call / bare FileWrite", whole, handles);
        PrintRatios("DoTest timed part / bare write(2)", timed, syscalls);
        PrintRatios("DoTest call / bare write(2)", whole, syscalls);
        PrintRatios("bare FileWrite / bare write(2)", handles, syscalls);
    }
    HeadlessSetClock(nullptr);
    double clockNanoseconds = ClockSampleNanoseconds();
    printf("\none clock sample %.1f ns, %.1f %% of one sequential write(2) of %d bytes (%.0f ns)\n", clockNanoseconds,
           100.0 * clockNanoseconds / writeNanoseconds, kRecordSize, writeNanoseconds);
    printf("goal: a run at most 1.050 times the bare loop of the same writes\n");

    close(fd);
    FileClose(testFile);
    FileClose(syncFile);
    std::filesystem::current_path("/");
    std::filesystem::remove_all(pattern);
    return 0;
}
