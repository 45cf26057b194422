// Joining and leaving the group of stations.
#pragma once

// True while this station is not part of the running countdown: it has
// counted itself out of it, or it joined while the test was already running.
// Leaving then must not take it off the countdown a second time.
extern bool countedOut;

// Creates the sync file when nobody has it open, opens it shared, takes a
// station number and registers this station, then waits while a test runs.
void SyncronizeInit();
// Counts this station out, clears its data record and takes it off a running
// countdown it is part of. Leaves syncFile open.
void SyncronizeRestore();
