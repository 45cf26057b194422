// A blocking lock request (F_OFD_SETLKW) bounded by a deadline: an interval
// timer interrupts the request when the deadline comes. A blocking request is
// granted the moment the holder lets go, where polling would wait out a whole
// pause and meet every other station polling at the same moment.
//
// On a FUSE mount the signal ends the request only if the file system answers
// the kernel's interrupt. GlusterFS's client does: a request waiting for a
// lock held by another client returns EINTR within a few milliseconds of
// SIGALRM or SIGTERM, and the interrupted request is not granted later. While
// the server itself does not answer, every request (this one included, and
// reads, writes and unlocks alike) returns only when it answers again or the
// client's network timeout ends the connection.
#include "platform/posix/LockWait.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>

#include <cerrno>

#include "platform/Process.h"
#include "platform/posix/PosixClock.h"

namespace {

constexpr int kRetryPauseMs = 1000;

void ArmTimer(int64_t milliseconds) {
    struct itimerval timer {};
    if (milliseconds > 0) {
        timer.it_value.tv_sec = milliseconds / 1000;
        timer.it_value.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    }
    setitimer(ITIMER_REAL, &timer, nullptr);
}

void EnsureAlarmHandled() {
    struct sigaction current {};
    sigaction(SIGALRM, nullptr, &current);
    if (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN) {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        sigaction(SIGALRM, &action, nullptr);
    }
}

}  // namespace

int WaitForRangeLock(int fd, off_t start, off_t length) {
    EnsureAlarmHandled();
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;

    int64_t deadline = MonotonicMs() + kLockDeadlineMs;
    bool graceStarted = false;
    for (;;) {
        if (PendingTermination() != 0 && !graceStarted) {
            graceStarted = true;
            int64_t graceEnd = MonotonicMs() + kLockGraceMs;
            if (graceEnd < deadline) deadline = graceEnd;
        }
        int64_t left = deadline - MonotonicMs();
        if (left <= 0) break;
        ArmTimer(left);
        int result = fcntl(fd, F_OFD_SETLKW, &range);
        int err = errno;
        ArmTimer(0);
        if (result == 0) return 0;
        if (err == EINTR) continue;
        // Anything but an interruption (a server gone for a moment, say) is
        // asked again after a pause, within the same deadline.
        left = deadline - MonotonicMs();
        PosixSleep(static_cast<uint32_t>(left < kRetryPauseMs ? (left > 0 ? left : 0) : kRetryPauseMs));
    }
    return EDEADLK;
}
