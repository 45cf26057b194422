// Wall clock through clock_gettime (the vDSO: no system call), with the local
// offset from UTC computed once and again only when a quarter of an hour
// changes, so that a sample costs no time zone conversion. The fields of a
// whole second are worked out once: a sample in the same second as the one
// before costs the clock read and the hundredths alone (a test run samples
// once per transfer).
#include "platform/posix/PosixClock.h"

#include <time.h>

#include <cerrno>
#include <cstdint>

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

// The wall clock as the run samples it: the fields of the second last read
// from the wall clock itself, and where that second lies on the clock that
// never jumps.
DATETIME runSecond {};
int64_t runSecondStartUs = 0;        // microseconds at which runSecond began
int64_t runSecondEndUs = INT64_MIN;  // ... and at which it ends

}  // namespace

// One clock reading in place of two (31 ns here, against 1000 ns for a read
// of 4096 bytes from tmpfs): between the ends of seconds the wall clock's
// fields follow from the clock that never jumps.
void PosixSampleRunClocks(DATETIME* dateTime, int64_t* monotonicUs) {
    int64_t now = PosixMonotonicUs();
    *monotonicUs = now;
    if (now < runSecondEndUs) {
        *dateTime = runSecond;
        dateTime->hundredths = static_cast<uint8_t>((now - runSecondStartUs) / 10000);
        return;
    }
    struct timespec wall {};
    clock_gettime(CLOCK_REALTIME, &wall);
    DateTimeAt(wall, &runSecond);
    runSecondStartUs = now - wall.tv_nsec / 1000;
    runSecondEndUs = runSecondStartUs + 1000000;
    *dateTime = runSecond;
}
