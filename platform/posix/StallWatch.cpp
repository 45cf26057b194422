// The watch on file requests the server does not answer.
//
// While the server does not answer, the program's one thread waits inside a
// request and cannot tell the operator anything. A second thread watches the
// time the current request started and, once it is older than the limit,
// calls the stall handler while the program's thread is still inside the
// request. It does nothing else: the program's logic stays on one thread.
//
// A request costs the program's thread two stores and two loads, no clock
// reading: it numbers its requests (`serial`, odd while one is in flight),
// and the watch, looking every 100 ms, takes a request it has seen in flight
// for the limit as stalled. It then claims it (`claimed`, then a second look
// at `serial`) before it calls the handler; the program's thread moves
// `serial` on and then looks at `claimed`. Either the watch sees the request
// gone and calls nothing, or the program's thread sees the claim and waits
// on `reporting` until the handler is done. The fence a store and then a
// load needs on both sides the watch makes for both where the system can:
// a barrier on every thread of the process between its claim and its
// second look, so that the program's thread pays no fence per request. The
// watch takes no termination signals, so that they reach the program's
// thread and cut its sleeps short.
//
// Portable C++ but for starting the thread and the barrier: the Windows
// backend builds this file too.
#include "platform/posix/StallWatch.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/posix/Signals.h"

namespace stallwatch {
std::atomic<uint64_t> serial{0};
std::atomic<bool> claimed{false};
std::atomic<bool> stalled{false};
void (*stallHandler)() = nullptr;
bool watchFences = false;
}  // namespace stallwatch

namespace {

using namespace stallwatch;

constexpr int kWatchPeriodMs = 100;

std::mutex reporting;                  // held while the stall handler runs
void (*answerHandler)() = nullptr;
int32_t stallAfterMs = 0;

void Watch() {
    uint64_t seen = 0;     // the request in flight at the last look
    int64_t seenSince = 0;  // when it was first seen
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kWatchPeriodMs));
        uint64_t now = serial.load();
        if (now % 2 == 0 || now != seen) {
            // None in flight, or a new one: its time starts at this look,
            // up to one period after it began.
            seen = now;
            seenSince = MonotonicMs() - kWatchPeriodMs / 2;
            continue;
        }
        if (stalled.load() || MonotonicMs() - seenSince < stallAfterMs) continue;
        std::lock_guard<std::mutex> hold(reporting);
        claimed.store(true);
        // Without the barrier the program's thread may not see the claim:
        // the request is left for the next look.
        bool fenced = !watchFences || ProcessBarrier();
        if (fenced && serial.load() == seen) {
            stalled.store(true);
            stallHandler();
        }
        claimed.store(false);
    }
}

}  // namespace

void FileWatchStalls(void (*onStall)(), void (*onAnswer)(), int32_t afterMs) {
    static bool watching = false;
    if (onStall == nullptr || watching) return;
    stallHandler = onStall;
    answerHandler = onAnswer;
    stallAfterMs = afterMs;
    watchFences = ReadyProcessBarrier();
    watching = true;
    StartThreadWithoutSignals(Watch);
}

void stallwatch::AfterClaim() {
    int err = errno;
    if (claimed.load()) std::lock_guard<std::mutex> wait(reporting);
    if (stalled.load(std::memory_order_relaxed) && stalled.exchange(false) && answerHandler != nullptr) answerHandler();
    errno = err;
}
