// The view of the last group runs with the current parameters, from the
// results log: drawn where the F2 view draws (SpeedsView.h, whose save and
// restore of the cells under it serve this view too), newest first. It only
// draws and reads the log: the keys that page it belong to the editor.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sync/SyncFile.h"

constexpr int16_t kRunsPerPage = 8;

struct RunEntry {
    std::string start;     // "2026-12-21T20:31:05Z"
    int32_t reported = 0;  // stations with a line
    int32_t stations = 0;  // stations that started the run
    double aggregate = 0;
    bool compared = false;  // an earlier run with the same parameters and file system exists
    double changePercent = 0;
};

// The group runs in the log of the current directory (its last part) with
// the shared parameters of `record`, newest first.
std::vector<RunEntry> RunsWithParameters(const SyncRecord& record);
// Pages the view takes for `count` runs; at least 1.
int16_t RunsPages(size_t count);
// Page `page` (from 0): date, stations, aggregate, change against the
// previous run.
void DrawRunsView(const std::vector<RunEntry>& newestFirst, const SyncRecord& record, int16_t page);
