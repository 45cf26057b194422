// Wall clock through GetSystemTimePreciseAsFileTime (to the 100 ns, where
// GetLocalTime moves only with the timer tick, every 15.6 ms by default:
// too coarse for a run timed in hundredths), with the offset from UTC taken
// again only when a quarter of an hour changes, as on POSIX.
#include "platform/win32/WinClock.h"

#include <windows.h>

#include "platform/Process.h"
#include "platform/win32/WinSignals.h"

namespace {

constexpr int64_t kTicksPerSecond = 10000000;  // FILETIME counts 100 ns

int64_t offsetBucket = -1;    // UTC quarter-hour the offset was taken in
int64_t biasMinutes = 0;      // minutes west of UTC

void RefreshBias() {
    TIME_ZONE_INFORMATION zone{};
    DWORD which = GetTimeZoneInformation(&zone);
    int64_t bias = zone.Bias;
    if (which == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
    if (which == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
    biasMinutes = bias;
}

int64_t CounterFrequency() {
    static int64_t frequency = [] {
        LARGE_INTEGER value{};
        QueryPerformanceFrequency(&value);
        return value.QuadPart;
    }();
    return frequency;
}

}  // namespace

void WinGetDateTime(DATETIME* dateTime) {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    int64_t utc = static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    int64_t bucket = utc / (kTicksPerSecond * 900);
    if (bucket != offsetBucket) {
        RefreshBias();
        offsetBucket = bucket;
    }
    int64_t local = utc - biasMinutes * 60 * kTicksPerSecond;
    FILETIME localTime{};
    localTime.dwLowDateTime = static_cast<DWORD>(local);
    localTime.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(local) >> 32);
    SYSTEMTIME fields{};
    FileTimeToSystemTime(&localTime, &fields);
    dateTime->hours = static_cast<uint8_t>(fields.wHour);
    dateTime->minutes = static_cast<uint8_t>(fields.wMinute);
    dateTime->seconds = static_cast<uint8_t>(fields.wSecond);
    dateTime->hundredths = static_cast<uint8_t>(local % kTicksPerSecond / (kTicksPerSecond / 100));
    dateTime->day = static_cast<uint8_t>(fields.wDay);
    dateTime->month = static_cast<uint8_t>(fields.wMonth);
    dateTime->year = fields.wYear;
    dateTime->timezone = static_cast<int16_t>(biasMinutes);
    dateTime->weekday = static_cast<uint8_t>(fields.wDayOfWeek);
}

void UtcDateTime(int64_t utcSecond, DATETIME* dateTime) {
    // FILETIME counts 100 ns from 1601-01-01.
    int64_t ticks = (utcSecond + int64_t{11644473600}) * kTicksPerSecond;
    FILETIME time{};
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    SYSTEMTIME fields{};
    FileTimeToSystemTime(&time, &fields);
    dateTime->hours = static_cast<uint8_t>(fields.wHour);
    dateTime->minutes = static_cast<uint8_t>(fields.wMinute);
    dateTime->seconds = static_cast<uint8_t>(fields.wSecond);
    dateTime->hundredths = 0;
    dateTime->day = static_cast<uint8_t>(fields.wDay);
    dateTime->month = static_cast<uint8_t>(fields.wMonth);
    dateTime->year = fields.wYear;
    dateTime->timezone = 0;
    dateTime->weekday = static_cast<uint8_t>(fields.wDayOfWeek);
}

int64_t WallMicroseconds() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    return ticks / 10 - int64_t{11644473600} * 1000000;  // from 1601 to 1970
}

void WinSleep(uint32_t milliseconds) {
    if (PendingTermination() != 0) return;
    WaitForSingleObject(TerminationEvent(), milliseconds);
}

int64_t WinMonotonicUs() {
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    int64_t frequency = CounterFrequency();
    return count.QuadPart / frequency * 1000000 + count.QuadPart % frequency * 1000000 / frequency;
}

uint32_t WinMillisecondsToNextSecond() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // Rounded up, so that a wait this long ends in the next second.
    return static_cast<uint32_t>((kTicksPerSecond - ticks % kTicksPerSecond + 9999) / 10000);
}

// The performance counter is a cheap read on Windows (no system call).
int64_t RunClockMicroseconds() { return WinMonotonicUs(); }

// The fields hold at least until the second's last hundredth begins.
int64_t SampleRunClocks(DATETIME* dateTime, int64_t* runUs) {
    WinGetDateTime(dateTime);
    *runUs = WinMonotonicUs();
    return *runUs + (99 - dateTime->hundredths) * int64_t{10000};
}

int64_t MonotonicMs() { return WinMonotonicUs() / 1000; }
