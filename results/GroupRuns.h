// The log's lines gathered into group runs (the lines the stations of one
// run wrote), with what the group's figures mean together: the aggregate,
// how far apart the stations started and how much of the run they all ran
// at once, measured on the file server's clock; and each group run against
// the one before it with the same parameters on the same file system.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "results/LogLine.h"

// Below this share of the run with every station running, the aggregate
// (a sum of speeds each taken over its own span) overstates what the
// server gave at once.
constexpr double kTogetherShare = 0.90;

struct GroupRun {
    std::vector<LogLine> lines;  // one per station, in station order
    int32_t stations = 0;        // stations that started the run
    double aggregate = 0;        // sum of the stations' KB/s
    size_t slowest = 0;          // index in lines of the lowest KB/s
    bool clocksMeasured = false; // every line carries its clock's offset
    int64_t clockUncertaintyUs = 0;  // the largest of the lines' uncertainties
    int64_t skewUs = 0;          // latest start less earliest, server clock
    double overlap = 1;          // share of the run's span all stations ran
    int previous = -1;           // index of the previous comparable run, or -1
    double changePercent = 0;    // aggregate against that run's
};

// Group runs in the order they began. A line joins a group run when it
// names the same run (SameGroupRun) and its station is not in it yet.
std::vector<GroupRun> GroupLogLines(const std::vector<LogLine>& lines);

// The run's parameters and file system, which runs compared share.
std::string RunKey(const LogLine& line);
