// Figures in floating point from the counters and the published speeds.
// 1 KB is 1024 bytes; a published speed is in hundredths of KB/s.
#include "measure/Figures.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console/Console.h"
#include "console/ScreenPlaces.h"
#include "measure/Counters.h"
#include "platform/Video.h"
#include "sync/Speeds.h"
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
    PutText(line, 71, kAttrBright, "%.9s", text);
}

}  // namespace

void ShowSResult() {
    VioWrtCharStr(&syncRecord.readWrite, 1, kResultRow, 15, 0);
    VioWrtCharStr(&syncRecord.overlaySequential, 1, kResultRow, 17, 0);
    PutText(kResultRow, 22, kAttrNormal, "%4d", syncRecord.recordSize);
    PutText(10, 71, kAttrNormal, "       ");
    PutText(13, 71, kAttrNormal, "       ");
}

double LiveKbPerSecond() {
    if (r_delta == 0) return 0.0;
    // Whole bytes per second first, as the figure has always been computed.
    int32_t bytesPerSecond = r_io / static_cast<int32_t>(r_delta);
    return bytesPerSecond / 1024.0;
}

double RunSeconds() { return r_frac / 100.0 - startfrac / 100.0 + r_time; }

double FinalKbPerSecond() {
    double x = RunSeconds();
    return x == 0.0 ? 0.0 : r_iototal / x / 1024.0;
}

void ShowResult() {
    PutText(kResultRow, 29, kAttrNormal, "%4d     %7ld  %3d.00", r_iter, static_cast<long>(r_iototal), r_time);
    if (r_delta == 0) {
        PutText(kResultRow, kSpeedColumn, kAttrNormal, "  0.00");
        return;
    }
    PutText(kResultRow, kSpeedColumn, kAttrNormal, "%6.2f", LiveKbPerSecond());
}

void ShowFResult() {
    double x = RunSeconds();
    PutText(kResultRow, 29, kAttrNormal, "%4d     %7ld  %6.2f", r_iter, static_cast<long>(r_iototal), x);
    int32_t speed = 0;
    if (x == 0.0) {
        PutText(kResultRow, kSpeedColumn, kAttrBright, "  0.00");
    } else {
        x = FinalKbPerSecond();
        PutText(kResultRow, kSpeedColumn, kAttrBright, "%6.2f", x);
        double hundredths = x * 100.0 + 0.5;
        speed = hundredths >= INT32_MAX ? INT32_MAX
                : hundredths <= INT32_MIN ? INT32_MIN
                                          : static_cast<int32_t>(hundredths);
    }
    PublishSpeed(speed);
}

void DisplayAggregate() {
    double total = PublishedSpeedTotal();
    ShowRowEndFigure(10, total);
    // A group whose count is 0 or less (only a damaged file) averages 0.00.
    ShowRowEndFigure(13, syncRecord.station > 0 ? total / syncRecord.station : 0.0);
}
