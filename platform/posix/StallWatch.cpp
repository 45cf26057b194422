// The watch on file requests the server does not answer.
//
// While the server does not answer, the program's one thread waits inside a
// request and cannot tell the operator anything. A second thread watches the
// time the current request started and, once it is older than the limit,
// calls the stall handler while the program's thread is still inside the
// request. It does nothing else: the program's logic stays on one thread.
//
// Exclusion without a lock on the common path: the watch claims a request
// (`claimed`, then a second look at `requestSince`) before it calls the
// handler; the program's thread clears `requestSince` and then looks at
// `claimed`. Either the watch sees the request gone and calls nothing, or
// the program's thread sees the claim and waits on `reporting` until the
// handler is done. The watch takes no termination signals, so that they
// reach the program's thread and cut its sleeps short.
//
// Portable C++ but for starting the thread: the Windows backend builds this
// file too.
#include "platform/posix/StallWatch.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/posix/Signals.h"

namespace {

constexpr int kWatchPeriodMs = 100;

std::atomic<int64_t> requestSince{0};  // start of the request in flight, 0 when none
std::atomic<bool> claimed{false};      // the watch is looking at a request
std::atomic<bool> stalled{false};      // the stall handler ran for the request in flight
std::mutex reporting;                  // held while the stall handler runs
void (*stallHandler)() = nullptr;
void (*answerHandler)() = nullptr;
int32_t stallAfterMs = 0;

void Watch() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kWatchPeriodMs));
        int64_t since = requestSince.load();
        if (since == 0 || stalled.load() || MonotonicMs() - since < stallAfterMs) continue;
        std::lock_guard<std::mutex> hold(reporting);
        claimed.store(true);
        if (requestSince.load() == since) {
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
    watching = true;
    StartThreadWithoutSignals(Watch);
}

void RequestBegin() {
    if (stallHandler != nullptr) requestSince.store(MonotonicMs());
}

void RequestEnd() {
    if (stallHandler == nullptr) return;
    requestSince.store(0);
    if (claimed.load()) std::lock_guard<std::mutex> wait(reporting);
    if (stalled.exchange(false) && answerHandler != nullptr) answerHandler();
}
