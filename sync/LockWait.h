// Waiting for the sync file: for the record lock while another station holds
// it or the server does not answer, and for a shared open refused while
// another station holds the file for its exclusive create.
//
// Waits are made of single attempts with short pauses between them, never of
// one request that blocks on the server: a network file system's client is
// left to answer each request at once, and the program keeps control of
// what the operator sees and of how the wait ends.
#pragma once
#include <cstdint>

// How long a wait goes on before the operator is told why: the span of ten
// attempts one second apart.
constexpr int kLockDeadlineMs = 9000;

// The lock on `length` bytes from `file`'s current position, waited for as
// long as the server does not answer or another station holds it; the
// status row says which once the deadline has passed. 0 when locked; -1 when
// the operator gave up on a held lock with Esc (last error 36) or the request
// failed outright (the last error says why).
int16_t WaitForRecordLock(int16_t file, int32_t length);

// Has the platform report file requests the server leaves unanswered for
// the deadline: "File server not responding -- still trying" on the status
// row while such a request is in flight, the row given back once it is
// answered (or, in a lock wait, once the lock is had).
void WatchServerStalls();
