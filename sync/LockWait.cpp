// The wait for the record lock, and the pauses between attempts.
//
// Until the deadline the wait is silent: attempts 1, 2, 4 ... 50 ms apart
// (program/RetryPause.h). A lock still
// not had at the deadline has one of two causes the operator can tell
// apart and act on, so the status row says which and the wait goes on,
// now one attempt every quarter of a second:
// - the server does not answer: nothing to do but wait for it (a server
//   out of reach answers again, or its client gives up and reconnects);
// - another station holds the lock: it may be slow, or lost to the server
//   until the server gives up on it (GlusterFS after its ping timeout, an
//   NFS server at the end of the lease). Esc gives up on the lock, and the
//   station ends with the report of a lock not obtained.
// A termination signal ends the wait one second after it arrives, with the
// signal's exit status: the station could not count itself out without the
// lock.
#include "sync/LockWait.h"

#include "console/StatusNotice.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Keyboard.h"
#include "platform/LastError.h"
#include "platform/Process.h"
#include "program/FatalError.h"
#include "program/RetryPause.h"

namespace {

constexpr int kLatePauseMs = 250;
constexpr int kKeyPollMs = 50;
constexpr int kTerminationGraceMs = 1000;
constexpr int16_t kLockNotObtained = 36;
constexpr int kEsc = 27;

const char kNotResponding[] = "File server not responding -- still trying";
const char kHeldElsewhere[] = "Sync record held by another station -- Esc gives up";

enum class Notice { None, NotResponding, HeldElsewhere };
Notice notice = Notice::None;  // what the status row says for the wait or request in flight
bool lockWaiting = false;      // a lock wait is running: it gives the row back, not the answer

void Show(Notice which) {
    if (which == notice) return;
    notice = which;
    ShowStatusNotice(which == Notice::NotResponding ? kNotResponding : kHeldElsewhere);
}

void Clear() {
    if (notice == Notice::None) return;
    ClearStatusNotice();
    notice = Notice::None;
}

// From the watch's thread, while the program's thread waits in a request.
void OnStall() { Show(Notice::NotResponding); }

void OnAnswer() {
    if (!lockWaiting) Clear();
}

// Sleeps `ms` in short steps; true when the operator pressed Esc meanwhile.
// Other keys are read and dropped: the notice asks for Esc alone.
bool SleepWatchingForEsc(int ms) {
    for (int slept = 0; slept < ms && PendingTermination() == 0; slept += kKeyPollMs) {
        while (KeyReady()) {
            if (KeyRead() == kEsc) return true;
        }
        DosSleep(static_cast<uint32_t>(ms - slept < kKeyPollMs ? ms - slept : kKeyPollMs));
    }
    return false;
}

// Ends the process once a termination signal has waited out its grace.
void EndIfTerminationWaited(int64_t* signalledAt) {
    int sig = PendingTermination();
    if (sig == 0) return;
    int64_t now = MonotonicMs();
    if (*signalledAt == 0) *signalledAt = now;
    if (now - *signalledAt >= kTerminationGraceMs) ExitOnTermination();
}

}  // namespace

int16_t WaitForRecordLock(int16_t file, int32_t length) {
    lockWaiting = true;
    int64_t deadline = MonotonicMs() + kLockDeadlineMs;
    int64_t signalledAt = 0;
    bool probed = false;
    int pause = 0;
    int16_t result;
    for (;;) {
        result = FileTryLock(file, length);
        if (result == 0 || result == -1) break;
        if (MonotonicMs() >= deadline) {
            if (!probed) {
                // Whether another open holds the range, asked apart from
                // the attempt: a server that refuses attempts without
                // answering them says so here as well.
                probed = true;
                int16_t holder = FileLockHolder(file, length);
                if (holder == 0) continue;  // let go just now
                result = holder == kLockHeld ? kLockHeld : kLockNoAnswer;
            }
            Show(result == kLockHeld ? Notice::HeldElsewhere : Notice::NotResponding);
        }
        EndIfTerminationWaited(&signalledAt);
        if (notice == Notice::None) {
            PauseBeforeRetry(&pause);
        } else if (notice == Notice::NotResponding) {
            DosSleep(kLatePauseMs);
        } else if (SleepWatchingForEsc(kLatePauseMs)) {
            lastError = kLockNotObtained;
            result = -1;
            break;
        }
    }
    lockWaiting = false;
    Clear();
    return result;
}

void WatchServerStalls() { FileWatchStalls(OnStall, OnAnswer, kLockDeadlineMs); }
