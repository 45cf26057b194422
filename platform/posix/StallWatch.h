// Marks around each request to the file server, for the watch on requests
// the server does not answer (Files.h: FileWatchStalls). Internal to the
// platform. The marks are inline: a test run makes one request a transfer.
#pragma once
#include <atomic>
#include <cstdint>

namespace stallwatch {
extern std::atomic<uint64_t> serial;  // 2 x requests begun, +1 while one is in flight
extern std::atomic<bool> claimed;     // the watch is looking at a request
extern std::atomic<bool> stalled;     // the stall handler ran for the request in flight
extern void (*stallHandler)();
// The watch makes a barrier on this thread (ProcessBarrier) between its
// claim and its second look, so that the end of a request needs no fence
// of its own; false where the system has no such barrier.
extern bool watchFences;
// The end of a request the watch claimed or reported: waits for the stall
// handler, then calls the answer handler. Keeps errno.
void AfterClaim();
}  // namespace stallwatch

// Only the program's thread writes `serial`.
inline void RequestBegin() {
    using namespace stallwatch;
    if (stallHandler != nullptr) serial.store(serial.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// Calls the answer handler when the request that ends had stalled; errno
// is kept.
inline void RequestEnd() {
    using namespace stallwatch;
    if (stallHandler == nullptr) return;
    // The request's end must be seen before the claim is looked at, or the
    // watch could report a request that has ended while this thread misses
    // the claim: a store then a load, which on its own a processor may
    // reorder. Where the watch fences this thread itself, the compiler only
    // must keep the order; elsewhere the store fences (a locked exchange,
    // some 20 cycles: 1-2 % of a transfer in memory).
    uint64_t ended = serial.load(std::memory_order_relaxed) + 1;
    if (watchFences) {
        serial.store(ended, std::memory_order_release);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
        serial.store(ended);
    }
    if (claimed.load() || stalled.load(std::memory_order_relaxed)) AfterClaim();
}
