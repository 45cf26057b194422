// Twenty stations waiting for one lock ask the server at most a few hundred
// times a second at the longest pause, and a lock let go is had within one.
#include "program/RetryPause.h"

#include <random>

#include "platform/Clock.h"

namespace {

constexpr int kLongestPauseMs = 50;

std::minstd_rand& Random() {
    static std::minstd_rand generator{std::random_device{}()};
    return generator;
}

}  // namespace

void PauseBeforeRetry(int* pauseMs) {
    *pauseMs = *pauseMs == 0 ? 1 : (*pauseMs * 2 > kLongestPauseMs ? kLongestPauseMs : *pauseMs * 2);
    int low = *pauseMs / 2 > 0 ? *pauseMs / 2 : 1;
    std::uniform_int_distribution<int> draw(low, *pauseMs);
    DosSleep(static_cast<uint32_t>(draw(Random())));
}
