// The figures of a test: settings and live figure on the results line, the
// final figure and its publication, and the aggregate over all stations.
#pragma once

// The figures as the counters give them: the live KB/s over the seconds
// since the last live figure, the run's elapsed seconds, and its final KB/s
// (0 when no time elapsed).
double LiveKbPerSecond();
double RunSeconds();
double FinalKbPerSecond();

// Settings of the run; blanks the aggregate and the average.
void ShowSResult();
// Live figure: transfers, bytes, whole seconds, KB/s since the last figure.
void ShowResult();
// Final figure; publishes this station's speed (Speeds.h).
void ShowFResult();
// Sum and average of the published speeds of the stations in the group.
void DisplayAggregate();
