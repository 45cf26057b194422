// The three transactions on the shared record once a station has joined:
// refresh, publish, and count one station off the start countdown. Each is
// one locked transaction; a failure ends the program.
#pragma once

// Replaces syncRecord by the shared record in the file.
void ReadSyncRecord();
// Publishes syncRecord's parameters and start request (or its all-quit mark)
// unless the file shows a test running. The counts of stations come from the
// file as read under the lock, so joins and leaves made meanwhile stay; a
// start request -1 becomes the number of stations in the group.
void WriteSyncRecord();
// Decrements the countdown in the file unless it is 0; syncRecord holds the
// record as this station left it.
void DecrementStartCount();
