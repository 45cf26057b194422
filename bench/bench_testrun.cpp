// Cost of a timed test run against a bare loop of the same transfers.
//
// A station's DoTest of 1000 transfers of 4096 bytes on its test file in a
// RAM-backed directory (/dev/shm), for each of write and read, sequential
// and overlayed, measured side by side in one process with two bare loops
// making the same transfers (direct ones where the run's were):
//   - read or write in turn, pread or pwrite at offset 0 when overlayed,
//     through syscall(2) on a descriptor of its own: the floor under any
//     loop and the reference of the goal, the run's timed part at most 2 %
//     dearer. Not libc's wrappers: with the stall watch's thread in this
//     process each of those is a cancellation point, dearer by two calls
//     than in the one-threaded program a bare loop is;
//   - the station's own handle API on the test file's handle (FileWrite,
//     FileWriteAt, ...), for comparison.
// The three alternate run by run (in turn forwards and backwards), on the
// same file, after warm-up runs. The station's watch on requests the server
// does not answer is on, as it is in a station.
//
// DoTest is timed twice over: its timed part, the span from the start
// sample to the sample after the last transfer that the station's figure is
// computed from (r_startus to r_lastus), and the whole call, which adds the
// status zone, the settings and zero figures, the probe for direct
// transfers, the final figure and the publication of the speed. The wait for
// the start of a second is in neither: the clock hook makes the run's first
// sample say the last hundredth of the second before, so that the wait
// ends at the next sample, without a sleep.
//
// Printed: the best and the median time of each, and three ratios: of the
// bests, of the medians, and the median of the ratios of runs made back to
// back, the steadiest on a busy machine. Also the cost of one reading of the
// run's clock, which the run takes after every transfer, against one bare
// transfer.
//
// Usage: [BENCH_DIR=DIR] bench_testrun [runs]   (default 51; exit 1 when a run fails)
#include <fcntl.h>
#include <stdlib.h>
#include <sys/syscall.h>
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
#include "measure/ElapsedTime.h"
#include "measure/TestRun.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/headless/Headless.h"
#include "platform/posix/PosixClock.h"
#include "sync/LockWait.h"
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

// The real clock, except that the first sample of a run lies one second
// back, at its last hundredth: the run's start second is then the current
// one, which the next sample is in. The hook lets go at that sample, so that
// the run's own samples are the real clocks' as a station takes them.
void BenchClock(DATETIME* sample) {
    PosixGetDateTime(sample);
    if (samplesInRun++ != 0) {
        HeadlessSetClock(nullptr);
    } else {
        int32_t before = (SecondOfDay(*sample) + kSecondsPerDay - 1) % kSecondsPerDay;
        sample->hours = static_cast<uint8_t>(before / 3600);
        sample->minutes = static_cast<uint8_t>(before / 60 % 60);
        sample->seconds = static_cast<uint8_t>(before % 60);
        sample->hundredths = 99;
    }
}

struct Case {
    const char* name;
    char readWrite, overlaySequential;
};

struct RunTimes {
    double whole, timed;
};

RunTimes TimeDoTest(const Case& c) {
    syncRecord.readWrite = c.readWrite;
    syncRecord.overlaySequential = c.overlaySequential;
    syncRecord.recordSize = kRecordSize;
    syncRecord.iterations = kTransfers;
    samplesInRun = 0;
    runStartSecond = -1;
    HeadlessSetClock(BenchClock);
    double start = NowMicroseconds();
    int16_t status = DoTest();
    double elapsed = NowMicroseconds() - start;
    if (status != 0 || r_iter != kTransfers || samplesInRun != 2) {
        fprintf(stderr, "DoTest failed: status %d, %u transfers, %d clock samples\n", status, r_iter, samplesInRun);
        exit(1);
    }
    return {elapsed, static_cast<double>(r_lastus - r_startus)};
}

double TimeHandles(const Case& c, bool direct) {
    const bool reading = c.readWrite == 'R', overlayed = c.overlaySequential == 'O';
    FileSeek(testFile, 0);
    if (direct && FileDirectTransfers(testFile, buffer, kRecordSize, !reading) != 1) {
        fprintf(stderr, "no direct transfers for the handle loop\n");
        exit(1);
    }
    double start = NowMicroseconds();
    for (int i = 0; i < kTransfers; ++i) {
        int16_t moved = overlayed ? (reading ? FileReadAt(testFile, 0, buffer, kRecordSize)
                                             : FileWriteAt(testFile, 0, buffer, kRecordSize))
                                  : (reading ? FileRead(testFile, buffer, kRecordSize)
                                             : FileWrite(testFile, buffer, kRecordSize));
        if (moved != kRecordSize) {
            fprintf(stderr, "handle transfer failed\n");
            exit(1);
        }
    }
    double elapsed = NowMicroseconds() - start;
    FileCachedTransfers(testFile);
    return elapsed;
}

double TimeSyscalls(const Case& c, int fd) {
    const bool reading = c.readWrite == 'R', overlayed = c.overlaySequential == 'O';
    lseek(fd, 0, SEEK_SET);
    double start = NowMicroseconds();
    for (int i = 0; i < kTransfers; ++i) {
        ssize_t moved = overlayed ? (reading ? syscall(SYS_pread64, fd, buffer, kRecordSize, 0)
                                             : syscall(SYS_pwrite64, fd, buffer, kRecordSize, 0))
                                  : (reading ? syscall(SYS_read, fd, buffer, kRecordSize)
                                             : syscall(SYS_write, fd, buffer, kRecordSize));
        if (moved != kRecordSize) {
            perror("bare transfer");
            exit(1);
        }
    }
    return NowMicroseconds() - start;
}

// Nanoseconds of one reading of the run's clock, as the run takes one
// after every transfer.
double ClockSampleNanoseconds() {
    constexpr int kSamples = 1000000;
    int64_t sink = 0;
    double start = NowMicroseconds();
    for (int i = 0; i < kSamples; ++i) sink += RunClockMicroseconds();
    double elapsed = NowMicroseconds() - start;
    if (sink == 42) printf(" ");
    return elapsed * 1000.0 / kSamples;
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

    // BENCH_DIR: another directory than memory, a local disk's for one.
    const char* base = getenv("BENCH_DIR");
    if (base == nullptr) base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/nptest-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) {
        perror("bench directory");
        return 1;
    }

    HeadlessReset();
    SyncronizeInit();
    WatchServerStalls();
    testFile = FileCreateTest(kTestFileName);
    if (testFile < 0) {
        fprintf(stderr, "cannot create the test file in %s\n", pattern.c_str());
        return 1;
    }
    memset(buffer, '*', sizeof buffer);
    BuildScreen();

    // A station has been up for seconds by its first run. The run's clock
    // spends the first second it is read in measuring the processor's count
    // against the system's clock (platform/posix/PosixClock.cpp): the bench
    // lets that second pass first.
    RunClockMicroseconds();
    usleep(1100000);

    printf("DoTest against bare loops: %d transfers of %d bytes on a file in %s, %d runs of each\n", kTransfers,
           kRecordSize, base, runs);
    // The sequential write first: it makes the file the reads need.
    const Case cases[] = {{"write, sequential", 'W', 'S'},
                          {"write, overlayed", 'W', 'O'},
                          {"read, sequential", 'R', 'S'},
                          {"read, overlayed", 'R', 'O'}};
    double transferNanoseconds = 0;
    for (const Case& c : cases) {
        TimeDoTest(c);
        const bool direct = r_direct;
        int fd = open(kTestFileName, O_RDWR | (direct ? O_DIRECT : 0));
        if (fd < 0) {
            perror("bare descriptor");
            return 1;
        }
        for (int warm = 0; warm < 5; ++warm) {
            TimeDoTest(c);
            TimeHandles(c, direct);
            TimeSyscalls(c, fd);
        }
        std::vector<double> whole, timed, handles, syscalls;
        auto runDoTest = [&] {
            RunTimes times = TimeDoTest(c);
            whole.push_back(times.whole);
            timed.push_back(times.timed);
        };
        for (int run = 0; run < runs; ++run) {
            // Alternate the order so that none always follows another.
            if (run % 2 == 0) {
                runDoTest();
                handles.push_back(TimeHandles(c, direct));
                syscalls.push_back(TimeSyscalls(c, fd));
            } else {
                syscalls.push_back(TimeSyscalls(c, fd));
                handles.push_back(TimeHandles(c, direct));
                runDoTest();
            }
        }
        close(fd);
        Figures w = Summarise(whole), t = Summarise(timed), h = Summarise(handles), s = Summarise(syscalls);
        if (transferNanoseconds == 0) transferNanoseconds = s.median * 1000.0 / kTransfers;
        printf("\n%s%s, microseconds a run (best / median):\n", c.name, direct ? ", direct" : "");
        printf("  DoTest call %.0f / %.0f, its timed part %.0f / %.0f\n", w.best, w.median, t.best, t.median);
        printf("  bare handle API %.0f / %.0f, bare system calls %.0f / %.0f\n", h.best, h.median, s.best, s.median);
        printf("  %-34s %6s %6s %6s\n", "ratio", "best", "median", "paired");
        PrintRatios("DoTest timed part / bare syscalls", timed, syscalls);
        PrintRatios("DoTest call / bare syscalls", whole, syscalls);
        PrintRatios("DoTest timed part / bare handle API", timed, handles);
        PrintRatios("bare handle API / bare syscalls", handles, syscalls);
    }
    double clockNanoseconds = ClockSampleNanoseconds();
    printf("\none clock sample %.1f ns, %.1f %% of one sequential write of %d bytes (%.0f ns)\n", clockNanoseconds,
           100.0 * clockNanoseconds / transferNanoseconds, kRecordSize, transferNanoseconds);
    printf("goal: a run's timed part at most 1.020 times the bare loop of the same transfers\n");

    FileClose(testFile);
    FileClose(syncFile);
    std::filesystem::current_path("/");
    std::filesystem::remove_all(pattern);
    return 0;
}
