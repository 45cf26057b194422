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
