// The three transactions on the shared record once a station has joined:
// refresh, publish, and count one station off the start countdown. Publish
// and count-down are each one locked transaction; the refresh reads without
// the lock when it can (ReadSyncRecord). A failure ends the program.
#pragma once
#include <cstdint>

// Replaces syncRecord by the shared record in the file. Without the lock
// when the station has its uncached reader: the record is taken only once a
// read gives bytes known to have been written whole (two reads in a row
// agree, or the read repeats the record last taken). Otherwise (and in
// tests that set lockEveryRefresh, sync/LockedRefresh.h) one locked
// transaction as every change is.
void ReadSyncRecord();
// A refresh (or a refused start) found the file marked all-quit with no test
// running. The mark stays while this station is present: the file is not
// deleted under it, and no test starts once the mark is there.
extern bool leaveMarkRead;
// syncRecord holds a record written or read under the lock (a join writes
// one): the next refresh may take it again from a single read.
void NoteWholeRecord();
// Publishes syncRecord's parameters and start request (or its all-quit mark)
// unless the file shows a test running. The counts of stations come from the
// file as read under the lock, so joins and leaves made meanwhile stay; a
// start request -1 becomes the number of stations in the group. A start
// request meets a file marked all-quit unpublished: syncRecord then takes
// the file's record, mark and all.
void WriteSyncRecord();
// The start second that the start stamp names, when it lies 1 to 3
// seconds after `nowSecond` (a second of the day): the test that has just
// started. Read without the lock first; a stamp that is no such second is
// read once more under the lock (where every change made under it shows)
// before -1 is returned.
int32_t ReadStartStamp(int32_t nowSecond);
// Decrements the countdown in the file unless it is 0; syncRecord holds the
// record as this station left it.
void DecrementStartCount();
// Called under the lock when a decrement is about to end the countdown of
// the run begun at agreedStartSecond: a count of 0 or more that it returns
// (the group's lines in the results log) is written with the end; -1, or
// nullptr, writes none.
extern int32_t (*countAtCountdownEnd)();
// The count written with the end of the countdown of the run begun at
// agreedStartSecond; -1 when the file holds none for that run.
int32_t ReadCountAtCountdownEnd();
