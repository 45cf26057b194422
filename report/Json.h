// The group runs as one JSON document, for scripts.
#pragma once
#include <string>
#include <vector>

#include "results/GroupRuns.h"

// {"runs":[...],"skipped":[...]}: each run with its parameters, file
// system, stations that started and that reported, aggregate, skew,
// overlap, whether the stations ran together, the previous comparable
// run's start and the change against it, and its stations' lines.
std::string ReportJson(const std::vector<GroupRun>& runs, const std::vector<std::string>& skipped);
