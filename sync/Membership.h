// Joining and leaving the group of stations.
#pragma once

// Creates the sync file when nobody has it open, opens it shared, takes a
// station number and registers this station, then waits while a test runs.
void SyncronizeInit();
// Counts this station out, clears its data record and takes it off a running
// countdown it is part of; once the file holds the all-quit mark, only
// clears the data record (nobody reads the counts again). Leaves syncFile
// open.
void SyncronizeRestore();
// Takes this station off the running countdown at the end of its run; leaving
// while the others finish then does not take it off a second time.
void CountOut();
// The countdown has ended: the next test counts this station in again.
void CountBackIn();
