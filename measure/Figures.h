// The figures of a test: settings and live figure on the results line, the
// final figure and its publication, and the aggregate over all stations.
#pragma once
#include <cstddef>

// `value` as printf's "%<minWidth>.2f" writes it when that fits in `width`
// characters; otherwise with one decimal, then none, then in exponent form.
// `text` holds at least width + 1 bytes.
void FitFigure(char* text, size_t width, int minWidth, double value);

// The figures as the counters give them: the live KB/s over the seconds
// since the last live figure, the run's elapsed seconds (to the microsecond,
// from the clock that never jumps), and its final KB/s (0 when nothing moved
// or no time elapsed).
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
