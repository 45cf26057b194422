// Wall clock through clock_gettime (the vDSO: no system call), with the local
// offset from UTC computed once and again only when a quarter of an hour
// changes, so that a sample costs no time zone conversion. The fields of a
// whole second are worked out once: a sample in the same second as the one
// before costs the clock read and the hundredths alone.
#include "platform/posix/PosixClock.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/Process.h"

namespace {

int64_t offsetBucket = -1;   // UTC quarter-hour the offset was computed in
int64_t utcOffsetSeconds = 0;  // local time minus UTC
int16_t minutesWest = 0;
int64_t sampledSecond = INT64_MIN;  // UTC second the fields below belong to
DATETIME secondFields {};           // that second's fields, hundredths aside

void RefreshOffset(time_t now) {
    struct tm local {};
    localtime_r(&now, &local);
    utcOffsetSeconds = local.tm_gmtoff;
    minutesWest = static_cast<int16_t>(-local.tm_gmtoff / 60);
}

// The date and time fields of `seconds` counted from 1970-01-01 00:00 in
// whatever time the count is in.
void CivilFields(int64_t seconds, DATETIME* dateTime) {
    int64_t days = seconds / 86400;
    int64_t ofDay = seconds % 86400;
    if (ofDay < 0) {
        ofDay += 86400;
        days -= 1;
    }
    dateTime->hours = static_cast<uint8_t>(ofDay / 3600);
    dateTime->minutes = static_cast<uint8_t>(ofDay / 60 % 60);
    dateTime->seconds = static_cast<uint8_t>(ofDay % 60);
    dateTime->hundredths = 0;
    // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    dateTime->day = static_cast<uint8_t>(day);
    dateTime->month = static_cast<uint8_t>(month);
    dateTime->year = static_cast<uint16_t>(year);
    dateTime->weekday = static_cast<uint8_t>((days % 7 + 11) % 7);  // 1970-01-01 was a Thursday
}

// The fields of one UTC second in local time.
void SplitSecond(int64_t utcSecond, DATETIME* dateTime) {
    int64_t bucket = utcSecond / 900;
    if (bucket != offsetBucket) {
        RefreshOffset(static_cast<time_t>(utcSecond));
        offsetBucket = bucket;
    }
    CivilFields(utcSecond + utcOffsetSeconds, dateTime);
    dateTime->timezone = minutesWest;
}

void DateTimeAt(const struct timespec& now, DATETIME* dateTime) {
    if (now.tv_sec != sampledSecond) {
        SplitSecond(now.tv_sec, &secondFields);
        sampledSecond = now.tv_sec;
    }
    *dateTime = secondFields;
    dateTime->hundredths = static_cast<uint8_t>(now.tv_nsec / 10000000);
}

}  // namespace

void PosixGetDateTime(DATETIME* dateTime) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    DateTimeAt(now, dateTime);
}

uint32_t PosixMillisecondsToNextSecond() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // Rounded up, so that a wait this long ends in the next second.
    return static_cast<uint32_t>((1000000000L - now.tv_nsec + 999999) / 1000000);
}

void PosixSleep(uint32_t milliseconds) {
    struct timespec left {};
    left.tv_sec = milliseconds / 1000;
    left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        if (PendingTermination() != 0) return;
    }
}

int64_t MonotonicMs() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void UtcDateTime(int64_t utcSecond, DATETIME* dateTime) {
    CivilFields(utcSecond, dateTime);
    dateTime->timezone = 0;
}

int64_t WallMicroseconds() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int64_t PosixMonotonicUs() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

namespace {

// The run's clock. CLOCK_MONOTONIC_RAW, not CLOCK_MONOTONIC: the raw clock
// is never steered toward a time server, so the processor's time-stamp
// counter, on which the system builds it where it trusts the counter
// (the kernel's clock source "tsc": invariant and the same on every CPU),
// stands in a fixed ratio to it. The ratio is measured here between the
// first pair of readings of both and the latest, at least a second apart;
// from then on a reading is the counter alone (12 ns here, against 31 ns
// for the system's clock and 1000 ns for a transfer of 4096 bytes in
// memory), reckoned from the latest pair, which is taken afresh a few times
// a second and checked against what the counter foretold of it.
constexpr int64_t kCalibrationNs = 1000000000;  // the pairs that set the ratio lie this far apart at least
constexpr int64_t kAnchorSpanNs = 250000000;    // a reading is reckoned from a pair at most this old
constexpr int64_t kDriftLimitNs = 50000;        // a pair foretold worse than this ends the counter's use
constexpr int kMostRecalibrations = 3;          // then the system's clock alone, for good

int64_t RawNanoseconds() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

#if defined(__x86_64__)
uint64_t ReadCounter() { return __rdtsc(); }

bool CounterTrusted() {
    char source[16] = {};
    int fd = open("/sys/devices/system/clocksource/clocksource0/current_clocksource", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t length = read(fd, source, sizeof source - 1);
    close(fd);
    return length >= 3 && strncmp(source, "tsc\n", 4) == 0;
}
#else
uint64_t ReadCounter() { return 0; }
bool CounterTrusted() { return false; }
#endif

struct Pair {
    uint64_t ticks;
    int64_t ns;
};

enum class Counter { Unknown, Calibrating, InUse, Refused };
Counter counter = Counter::Unknown;
int recalibrations = 0;
Pair first {};               // the pair the ratio is measured from
Pair anchor {};              // the pair readings are reckoned from
uint64_t nsPerTick32 = 0;    // nanoseconds a tick, times 2^32
uint64_t usPerTick40 = 0;    // microseconds a tick, times 2^40: a reading without a division
int64_t anchorUs = 0;        // the anchor in microseconds
uint64_t anchorSpanTicks = 0;
int64_t lastRunUs = INT64_MIN;  // the last reading handed out

// Both clocks at one moment, as near as two tries get: the counter read on
// either side of the system's clock, the try with less between them.
Pair TakePair() {
    Pair best {};
    uint64_t bestGap = UINT64_MAX;
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint64_t before = ReadCounter();
        int64_t ns = RawNanoseconds();
        uint64_t after = ReadCounter();
        if (after - before < bestGap) {
            bestGap = after - before;
            best = {before + (after - before) / 2, ns};
        }
    }
    return best;
}

int64_t Reckoned(const Pair& from, uint64_t ticks) {
    return from.ns + static_cast<int64_t>(((ticks - from.ticks) * nsPerTick32) >> 32);
}

void StartCalibration(const Pair& now) {
    first = anchor = now;
    counter = ++recalibrations > kMostRecalibrations ? Counter::Refused : Counter::Calibrating;
}

// A reading from the system's clock, in nanoseconds of the raw clock: at
// the first, whether the counter can be used at all; while calibrating,
// the pair that ends it once a second has gone by; in use, a new pair.
int64_t ReadAndAnchor() {
    if (counter == Counter::Unknown) {
        if (!CounterTrusted()) {
            counter = Counter::Refused;
            return RawNanoseconds();
        }
        StartCalibration(TakePair());
        return anchor.ns;
    }
    if (counter == Counter::Refused) return RawNanoseconds();
    if (counter == Counter::Calibrating) {
        int64_t ns = RawNanoseconds();
        if (ns - first.ns < kCalibrationNs) return ns;
    }
    Pair now = TakePair();
    if (counter == Counter::InUse && now.ticks - anchor.ticks <= 2 * anchorSpanTicks) {
        int64_t foretold = Reckoned(anchor, now.ticks);
        if (foretold - now.ns > kDriftLimitNs || now.ns - foretold > kDriftLimitNs) {
            StartCalibration(now);
            return now.ns;
        }
    }
    anchor = now;
    anchorUs = now.ns / 1000;
    if (now.ticks > first.ticks && now.ns > first.ns) {
        double nsPerTick = static_cast<double>(now.ns - first.ns) / static_cast<double>(now.ticks - first.ticks);
        nsPerTick32 = static_cast<uint64_t>(nsPerTick * 4294967296.0);
        usPerTick40 = static_cast<uint64_t>(nsPerTick / 1000.0 * 1099511627776.0);
        anchorSpanTicks = static_cast<uint64_t>(static_cast<double>(kAnchorSpanNs) / nsPerTick);
        counter = nsPerTick32 != 0 && anchorSpanTicks != 0 ? Counter::InUse : Counter::Refused;
    } else {
        counter = Counter::Refused;
    }
    return now.ns;
}

// A new pair may lie a fraction of a microsecond behind what the old one
// foretold: the clock holds still rather than go back.
int64_t Forward(int64_t us) {
    if (us < lastRunUs) us = lastRunUs;
    lastRunUs = us;
    return us;
}

__attribute__((noinline)) int64_t RunClockFromSystem() { return Forward(ReadAndAnchor() / 1000); }

}  // namespace

int64_t PosixRunClockUs() {
    uint64_t ticks;
    if (counter == Counter::InUse && (ticks = ReadCounter()) - anchor.ticks < anchorSpanTicks) {
        return Forward(anchorUs + static_cast<int64_t>(((ticks - anchor.ticks) * usPerTick40) >> 40));
    }
    return RunClockFromSystem();
}

// The wall clock's second is taken to end 1 ms before it does by the run's
// clock: the wall clock is steered toward a time server, by up to 0.05 %
// for good and more for a while (a time daemon slewing), the raw clock not.
int64_t PosixSampleRunClocks(DATETIME* dateTime, int64_t* runUs) {
    constexpr int64_t kSecondEndMarginUs = 1000;
    struct timespec wall {};
    clock_gettime(CLOCK_REALTIME, &wall);
    int64_t now = PosixRunClockUs();
    *runUs = now;
    DateTimeAt(wall, dateTime);
    return now + (1000000000 - wall.tv_nsec) / 1000 - kSecondEndMarginUs;
}
