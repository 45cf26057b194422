// Layout of the view, rows 9 to 19 from column 15, as the F2 view's:
//
//   9   title with the parameters, page n of m
//   10  column heads
//   11-18  one group run a row: start (UTC), stations reported of those
//          that started, aggregate KB/s, change against the previous run
//   19  the keys
#include "input/RunsView.h"

#include <cstdio>
#include <cstring>

#include "console/Console.h"
#include "measure/Figures.h"
#include "platform/Video.h"
#include "results/GroupRuns.h"
#include "results/ResultsLog.h"

namespace {

// The place must stay equal to that in SpeedsView.cpp, whose save and restore cover exactly these
// cells; a larger zone here would leave remains on the screen after the view closes. Rows 11 to 18
// hold the eight entries of a page, and 9 + 11 - 1 = 19 is the row of the keys.
constexpr int16_t kTopRow = 9;
constexpr int16_t kRows = 11;
constexpr int16_t kCoverLeft = 14;
constexpr int16_t kLeft = 15;
constexpr int16_t kWidth = kScreenCols - kCoverLeft;
constexpr int16_t kFirstEntryRow = 11;
// The log's end read for the view: some thousands of lines.
constexpr size_t kTailBytes = size_t{4} << 20;

}  // namespace

std::vector<RunEntry> RunsWithParameters(const SyncRecord& record) {
    LogReading reading;
    ReadLogTail(kLogName, kTailBytes, &reading);
    std::vector<GroupRun> runs = GroupLogLines(reading.lines);
    std::vector<RunEntry> entries;
    // Walks from the last run to the first to give newest first. The test comes before the
    // decrement, so the unsigned index ends cleanly at 0 and an empty log skips the loop.
    for (size_t i = runs.size(); i-- > 0;) {
        const GroupRun& run = runs[i];
        // The first line stands for the whole run in the comparison and for its start time;
        // front() needs every run to have at least one line.
        const LogLine& first = run.lines.front();
        if (first.readWrite != record.readWrite || first.overlaySequential != record.overlaySequential ||
            first.recordSize != record.recordSize || first.iterations != record.iterations) {
            continue;
        }
        RunEntry entry;
        entry.start = first.start;
        // Counted from the lines present, while `stations` is the run's own number: three lines
        // from a run of four show as 3/4.
        entry.reported = static_cast<int32_t>(run.lines.size());
        entry.stations = run.stations;
        entry.aggregate = run.aggregate;
        // A negative `previous` means there is no earlier run to compare with, and changePercent
        // is then not shown.
        entry.compared = run.previous >= 0;
        entry.changePercent = run.changePercent;
        entries.push_back(entry);
    }
    return entries;
}

// Rounds up: 8 runs take (8 + 7) / 8 = 1 page, 9 take 2. An empty list still has a page, which
// carries the message that no run was found.
int16_t RunsPages(size_t count) {
    if (count == 0) return 1;
    return static_cast<int16_t>((count + kRunsPerPage - 1) / kRunsPerPage);
}

void DrawRunsView(const std::vector<RunEntry>& newestFirst, const SyncRecord& record, int16_t page) {
    int16_t pages = RunsPages(newestFirst.size());
    // Clears the whole zone first, so a short last page keeps no rows of the page shown before it.
    FillZone(kTopRow, kCoverLeft, kRows, kWidth, ' ', kAttrNormal);
    char text[96];
    snprintf(text, sizeof text, "Last runs of %c %c %d x %d", record.readWrite == 'R' ? 'R' : 'W',
             record.overlaySequential == 'S' ? 'S' : 'O', record.recordSize, static_cast<uint16_t>(record.iterations));
    PutText(kTopRow, kLeft, kAttrNormal, "%s", text);
    snprintf(text, sizeof text, "Page %d of %d", page + 1, pages);
    // Set flush right by its length: "Page 1 of 3" has 11 characters and starts 11 columns before
    // the screen's end.
    PutText(kTopRow, static_cast<int16_t>(kScreenCols - static_cast<int>(strlen(text))), kAttrNormal, "%s", text);
    snprintf(text, sizeof text, "%-19s  %9s %12s %10s", "Date (UTC)", "Stations", "KB / Sec", "Change");
    PutText(kTopRow + 1, kLeft, kAttrNormal, "%s", text);
    if (newestFirst.empty()) PutText(kFirstEntryRow, kLeft, kAttrNormal, "No run with these parameters in the log");
    for (int16_t i = 0; i < kRunsPerPage; ++i) {
        // With 10 runs, page 1 starts at entry 8, draws entries 8 and 9 and stops.
        size_t at = static_cast<size_t>(page) * kRunsPerPage + i;
        if (at >= newestFirst.size()) break;
        const RunEntry& entry = newestFirst[at];
        // "2026-12-21 20:31:05" from the line's start, checked when read.
        char date[24];
        // Ten characters of date, then eight of time from index 11, which skips the "T" and drops
        // the "Z". The size test keeps the pointer inside a shorter string.
        snprintf(date, sizeof date, "%.10s %.8s", entry.start.c_str(), entry.start.size() > 11 ? entry.start.c_str() + 11 : "");
        char stations[24];
        // The remainders hold each number to five digits, so the pair fits the buffer whatever the
        // log holds.
        snprintf(stations, sizeof stations, "%d/%d", entry.reported % 100000, entry.stations % 100000);
        char aggregate[16];
        FitFigure(aggregate, 12, 12, entry.aggregate);
        // A dash stands for no comparison; otherwise the sign is always printed, as in "+12.3 %"
        // for 12.34.
        char change[24] = "-";
        if (entry.compared) snprintf(change, sizeof change, "%+.1f %%", entry.changePercent);
        snprintf(text, sizeof text, "%-19s  %9s %12s %10.10s", date, stations, aggregate, change);
        PutText(static_cast<int16_t>(kFirstEntryRow + i), kLeft, kAttrBright, "%s", text);
    }
    PutText(kTopRow + kRows - 1, kLeft, kAttrNormal, "<PgUp> <PgDn> page      <F3> or <ESC> back to the parameters");
}
