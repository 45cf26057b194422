// The bounded blocking wait for a byte-range lock. Internal to the platform.
#pragma once
#include <sys/types.h>

// How long a range held by another open is waited for: the span of ten
// attempts one second apart.
constexpr int kLockDeadlineMs = 9000;
// How long a lock wait may go on once a termination signal has arrived.
constexpr int kLockGraceMs = 1000;

// Takes an exclusive OFD lock on (start, length) of `fd`, waiting while it is
// held elsewhere. Returns 0, or EDEADLK once the deadline has passed; after a
// termination signal the deadline is at most kLockGraceMs away.
int WaitForRangeLock(int fd, off_t start, off_t length);
