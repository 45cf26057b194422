// Figures in floating point from the counters and the published speeds.
// 1 KB is 1024 bytes; a published speed is in hundredths of KB/s.
#include "measure/Figures.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console/Console.h"
#include "control/FatalError.h"
#include "measure/TestRun.h"
#include "platform/Files.h"
#include "platform/Video.h"
#include "sync/SyncFile.h"

namespace {

constexpr int kRowEndWidth = 9;  // columns 71-79

// A figure of the aggregate column, from column 71 to the end of its row:
// with two decimals, or fewer where a group faster than about 1 GB/s would
// otherwise run past column 79 into the next row.
void ShowRowEndFigure(int16_t line, double value) {
    char text[81];
    for (int decimals = 2; decimals >= 0; --decimals) {
        snprintf(text, sizeof text, "%4.*f", decimals, value);
        if (strlen(text) <= kRowEndWidth) break;
    }
    PutText(line, 71, 15, "%.9s", text);
}

}  // namespace

void ShowSResult() {
    VioWrtCharStr(&syncRecord.readWrite, 1, 12, 15, 0);
    VioWrtCharStr(&syncRecord.overlaySequential, 1, 12, 17, 0);
    PutText(12, 22, 7, "%4d", syncRecord.recordSize);
    PutText(10, 71, 7, "       ");
    PutText(13, 71, 7, "       ");
}

void ShowResult() {
    PutText(12, 29, 7, "%4d     %7ld  %3d.00", r_iter, static_cast<long>(r_iototal), r_time);
    if (r_delta == 0) {
        PutText(12, 60, 7, "  0.00");
        return;
    }
    // Whole bytes per second first, as the figure has always been computed.
    int32_t bytesPerSecond = r_io / static_cast<int32_t>(r_delta);
    PutText(12, 60, 7, "%6.2f", bytesPerSecond / 1024.0);
}

void ShowFResult() {
    double x = r_frac / 100.0 - startfrac / 100.0 + r_time;
    PutText(12, 29, 7, "%4d     %7ld  %6.2f", r_iter, static_cast<long>(r_iototal), x);
    if (x == 0.0) {
        PutText(12, 60, 15, "  0.00");
        dataRecord.speed = 0;
    } else {
        x = r_iototal / x / 1024.0;
        PutText(12, 60, 15, "%6.2f", x);
        double hundredths = x * 100.0 + 0.5;
        dataRecord.speed = hundredths >= INT32_MAX ? INT32_MAX
                           : hundredths <= INT32_MIN ? INT32_MIN
                                                     : static_cast<int32_t>(hundredths);
    }
    if (FileSeek(syncFile, DataRecordOffset(myStation)) == -1) Error("Unable to seek to my data record");
    if (WriteDataRecordBytes(syncFile, dataRecord) != kDataRecordSize) Error("Unable to write data record");
}

void DisplayAggregate() {
    double total = 0.0;
    for (int16_t x = 0; x < syncRecord.maxStation; ++x) {
        if (FileSeek(syncFile, 12 + 5 * static_cast<int32_t>(x)) == -1) Error("Unable to seek to data record");
        DataRecord record;
        if (ReadDataRecordBytes(syncFile, &record) != kDataRecordSize) Error("Unable to read data record");
        if (record.inUse != 0) total = record.speed / 100.0 + total;
    }
    ShowRowEndFigure(10, total);
    // A group whose count is 0 or less (only a damaged file) averages 0.00.
    ShowRowEndFigure(13, syncRecord.station > 0 ? total / syncRecord.station : 0.0);
}
