// The report as one self-contained page: for each of the latest group runs
// its table, its stations' speeds as bars (the slowest marked), each
// station's KB/s second by second, and the aggregate of the runs with the
// same parameters on the same file system over time. The plots are SVG
// drawn by gnuplot and put into the page, which needs nothing else.
#pragma once
#include <string>
#include <vector>

#include "results/GroupRuns.h"

// Group runs the page shows, newest first.
constexpr size_t kRunsOnPage = 10;

// The page; false with `error` set when a plot could not be drawn (gnuplot
// missing or failing).
bool ReportHtml(const std::vector<GroupRun>& runs, const std::vector<std::string>& skipped, const std::string& title,
                std::string* page, std::string* error);
