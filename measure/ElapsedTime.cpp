// Seconds of the day and the wrap at midnight, kept apart from the clock so
// that they can be checked with any sample.
#include "measure/ElapsedTime.h"

int32_t SecondOfDay(const DATETIME& sample) {
    return (sample.hours * 60 + sample.minutes) * 60 + sample.seconds;
}

int32_t SecondsBetween(int32_t earlier, int32_t later) {
    int32_t difference = later - earlier;
    return difference < 0 ? difference + kSecondsPerDay : difference;
}

int32_t NextSecond(int32_t second) { return (second + 1) % kSecondsPerDay; }

double ElapsedSeconds(int64_t startUs, int64_t endUs) {
    return endUs > startUs ? static_cast<double>(endUs - startUs) / 1e6 : 0.0;
}

double KilobytesPerSecond(int64_t bytes, int64_t elapsedUs) {
    if (bytes == 0 || elapsedUs <= 0) return 0.0;
    return static_cast<double>(bytes) / (static_cast<double>(elapsedUs) / 1e6) / 1024.0;
}

int32_t PublishedSpeed(double kilobytesPerSecond) {
    double hundredths = kilobytesPerSecond * 100.0 + 0.5;
    if (hundredths >= INT32_MAX) return INT32_MAX;
    if (hundredths <= INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(hundredths);
}

int32_t StartSecond(int32_t now, int32_t wanted) {
    if (wanted >= 0 && wanted < kSecondsPerDay) {
        int32_t ahead = SecondsBetween(now, wanted);
        if (ahead >= 1 && ahead <= 3) return wanted;
    }
    return NextSecond(now);
}

uint32_t StartWaitMs(uint8_t hundredths) {
    // A sample at hundredths h was taken in [h, h + 1) hundredths: at least
    // (99 - h) * 10 ms are left before the last hundredth begins.
    return hundredths < 99 ? (99u - hundredths) * 10u : 0u;
}
