// Layout of the view, rows 9 to 19 from column 15 (the frame's vertical line
// at column 13 and the section labels at its left stay; the view covers
// column 14 as well, so that the rule between results and status stops at
// the vertical line):
//
//   9   title, the aggregate, page n of m
//   10  column heads
//   11-18  one station a row: number, KB/s, share of the aggregate in %
//   19  the keys
//
// The shares are of the sum of the speeds listed, which is the aggregate the
// stations show after a test.
#include "input/SpeedsView.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/Console.h"
#include "platform/Video.h"

namespace {

constexpr int16_t kTopRow = 9;
constexpr int16_t kRows = 11;
constexpr int16_t kCoverLeft = 14;  // the first column covered
constexpr int16_t kLeft = 15;       // the first column written
constexpr int16_t kWidth = kScreenCols - kCoverLeft;
constexpr int16_t kFirstEntryRow = 11;

char under[kRows][2 * kWidth];  // cells the view covers, as pairs of bytes

}  // namespace

std::vector<StationSpeed> SlowestFirst(std::vector<StationSpeed> speeds) {
    std::stable_sort(speeds.begin(), speeds.end(),
                     [](const StationSpeed& a, const StationSpeed& b) { return a.speed < b.speed; });
    return speeds;
}

int16_t SpeedsPages(size_t count) {
    if (count == 0) return 1;
    return static_cast<int16_t>((count + kSpeedsPerPage - 1) / kSpeedsPerPage);
}

void SaveUnderSpeedsView() {
    for (int16_t i = 0; i < kRows; ++i) {
        uint16_t length = sizeof under[i];
        VioReadCellStr(under[i], &length, static_cast<uint16_t>(kTopRow + i), kCoverLeft, 0);
    }
}

void RestoreUnderSpeedsView() {
    for (int16_t i = 0; i < kRows; ++i) VioWrtCellStr(under[i], sizeof under[i], static_cast<uint16_t>(kTopRow + i), kCoverLeft, 0);
}

void DrawSpeedsView(const std::vector<StationSpeed>& slowestFirst, int16_t page) {
    double total = SumOfSpeeds(slowestFirst);
    int16_t pages = SpeedsPages(slowestFirst.size());
    FillZone(kTopRow, kCoverLeft, kRows, kWidth, ' ', kAttrNormal);
    PutText(kTopRow, kLeft, kAttrNormal, "Speeds, slowest first");
    PutText(kTopRow, 38, kAttrNormal, "Aggregate");
    PutText(kTopRow, 48, kAttrBright, "%.2f", total);
    char pageText[32];
    snprintf(pageText, sizeof pageText, "Page %d of %d", page + 1, pages);
    PutText(kTopRow, static_cast<int16_t>(kScreenCols - static_cast<int>(strlen(pageText))), kAttrNormal, "%s",
            pageText);
    PutText(kTopRow + 1, kLeft, kAttrNormal, "Station       KB / Sec   Share");

    int32_t slowest = slowestFirst.empty() ? 0 : slowestFirst.front().speed;
    for (int16_t i = 0; i < kSpeedsPerPage; ++i) {
        size_t at = static_cast<size_t>(page) * kSpeedsPerPage + i;
        if (at >= slowestFirst.size()) break;
        const StationSpeed& entry = slowestFirst[at];
        double kbPerSec = entry.speed / 100.0;
        double share = total > 0.0 ? kbPerSec / total * 100.0 : 0.0;
        int16_t row = static_cast<int16_t>(kFirstEntryRow + i);
        PutText(row, kLeft, kAttrBright, "%7d   %12.2f   %5.1f", entry.station, kbPerSec, share);
        PutText(row, 45, kAttrNormal, " %%");
        if (entry.speed == slowest) PutText(row, 49, kAttrBright, "<< slowest");
    }
    PutText(kTopRow + kRows - 1, kLeft, kAttrNormal, "<PgUp> <PgDn> page      <F2> or <ESC> back to the parameters");
}
