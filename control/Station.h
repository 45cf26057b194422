// The station from start to end: join, draw, edit and run tests, leave.
#pragma once
#include <cstdint>

// The station's steps, for drivers other than the parameter editor. In
// order: StationStart; for each test StationTest, StationCountOut, and if
// that said to go on StationAggregate and StationBackToPrompt; StationLeave;
// StationExit.

// Start-up: joins the group (waiting while a test runs), creates the test
// file and draws the screen.
void StationStart();
// Runs the test the group started, shows its outcome and writes its line in
// the results log; the run's status.
int16_t StationTest();
// Counts this station out and waits until every station has finished; false
// when a termination signal means the station must leave now.
bool StationCountOut(int16_t status);
// Shows the aggregate and the average over the group.
void StationAggregate();
// The pause after the aggregate, then the prompt again.
void StationBackToPrompt();
// Leaves the group, removes the files, restores the screen.
void StationLeave();
// Ends the process as StationMain does: 0, or 128 + the termination signal
// that made the station leave.
[[noreturn]] void StationExit();

// Runs the station and ends the process: status 0 after leaving normally,
// 128 + the signal after a termination signal made it leave.
[[noreturn]] void StationMain();
