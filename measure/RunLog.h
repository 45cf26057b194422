// This station's line in the results log for each run it takes part in,
// written right after the run and before the station counts itself out, so
// that once the countdown is 0 the log holds the line of every station that
// finished.
#pragma once
#include <cstdint>

#include "results/LogLine.h"

// The program named in the lines ("nptest" unless a driver says otherwise).
extern const char* logProgramName;
// Called with the text when a line could not be written; nullptr: the
// status area says so, once. The agent reports it on standard error.
using LogFailureObserver = void (*)(const char* text);
extern LogFailureObserver logFailureObserver;

// The line the run just made gives: the shared parameters of syncRecord,
// `stations` in the group run, the counters and the run's trace.
LogLine LineOfRun(int16_t status, int16_t stations);
// Appends it to the log; a failure is told once and the station goes on.
void LogRun(int16_t status, int16_t stations);
// How many stations of the group run last logged here have a line in the
// log (this one among them); 0 when nothing was logged.
int32_t ReportedStations();
// The same for the run just made, read back from the log; -1 when this
// station's line of that run is not in it.
int32_t ReportedStationsOfThisRun();
