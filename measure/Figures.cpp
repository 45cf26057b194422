// Figures in floating point from the counters and the published speeds.
// 1 KB is 1024 bytes; a published speed is in hundredths of KB/s. The final
// figure comes from the run's elapsed time to the microsecond, so that a run
// of a few milliseconds on a local disk still shows what it moved. Every
// figure fits its field, which is cleared whole before it is written.
#include "measure/Figures.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console/Console.h"
#include "console/ScreenPlaces.h"
#include "measure/Counters.h"
#include "measure/ElapsedTime.h"
#include "platform/Video.h"
#include "sync/Speeds.h"
#include "sync/SyncFile.h"

namespace {

// The aggregate's and the average's field: from column 71 to the row's end.
constexpr int16_t kRowEndColumn = 71;
constexpr int16_t kRowEndWidth = 9;

// A figure in its field: the whole field cleared first, so that no digit of
// a wider figure before it stays behind, then the figure from the field's
// first column in `attribute`.
void ShowFigure(int16_t line, int16_t column, int16_t width, int minWidth, int16_t attribute, double value) {
    char text[32];
    FitFigure(text, static_cast<size_t>(width), minWidth, value);
    FillZone(line, column, 1, width, ' ', kAttrNormal);
    PutText(line, column, attribute, "%s", text);
}

void ShowSpeed(int16_t attribute, double value) {
    ShowFigure(kResultRow, kSpeedColumn, kSpeedWidth, 6, attribute, value);
}

void ShowRowEndFigure(int16_t line, double value) {
    ShowFigure(line, kRowEndColumn, kRowEndWidth, 4, kAttrBright, value);
}

}  // namespace

void FitFigure(char* text, size_t width, int minWidth, double value) {
    char candidate[400];  // room for any double in fixed notation
    for (int decimals = 2; decimals >= 0; --decimals) {
        snprintf(candidate, sizeof candidate, "%*.*f", minWidth, decimals, value);
        if (strlen(candidate) <= width) {
            memcpy(text, candidate, strlen(candidate) + 1);
            return;
        }
    }
    for (int digits = 3; digits >= 0; --digits) {
        snprintf(candidate, sizeof candidate, "%.*e", digits, value);
        if (strlen(candidate) <= width || digits == 0) break;
    }
    // Only a value beyond what any station or group can reach gets here.
    size_t length = strlen(candidate) < width ? strlen(candidate) : width;
    memcpy(text, candidate, length);
    text[length] = '\0';
}

void ShowSResult() {
    VioWrtCharStr(&syncRecord.readWrite, 1, kResultRow, 15, 0);
    VioWrtCharStr(&syncRecord.overlaySequential, 1, kResultRow, 17, 0);
    PutText(kResultRow, 22, kAttrNormal, "%4d", syncRecord.recordSize);
    FillZone(10, kRowEndColumn, 1, kRowEndWidth, ' ', kAttrNormal);
    FillZone(13, kRowEndColumn, 1, kRowEndWidth, ' ', kAttrNormal);
}

double LiveKbPerSecond() {
    if (r_delta == 0) return 0.0;
    // Whole bytes per second first, the fraction dropped, then KB: the live
    // figure stations show and compare has that grain.
    int32_t bytesPerSecond = r_io / static_cast<int32_t>(r_delta);
    return bytesPerSecond / 1024.0;
}

double RunSeconds() { return ElapsedSeconds(r_startus, r_lastus); }

double FinalKbPerSecond() { return KilobytesPerSecond(r_iototal, r_lastus - r_startus); }

void ShowResult() {
    PutText(kResultRow, 29, kAttrNormal, "%4d     %7ld  %3d.00", r_iter, static_cast<long>(r_iototal), r_time);
    ShowSpeed(kAttrNormal, LiveKbPerSecond());
}

void ShowFResult() {
    const double seconds = RunSeconds();
    // A run shorter than half a hundredth shows its time in ten-thousandths
    // rather than as 0.00 beside a speed that is not 0.
    if (seconds > 0.0 && seconds < 0.005) {
        PutText(kResultRow, 29, kAttrNormal, "%4d     %7ld  %6.4f", r_iter, static_cast<long>(r_iototal), seconds);
    } else {
        PutText(kResultRow, 29, kAttrNormal, "%4d     %7ld  %6.2f", r_iter, static_cast<long>(r_iototal), seconds);
    }
    const double kilobytesPerSecond = FinalKbPerSecond();
    ShowSpeed(kAttrBright, kilobytesPerSecond);
    PublishSpeed(PublishedSpeed(kilobytesPerSecond));
}

void DisplayAggregate() {
    double total = PublishedSpeedTotal();
    ShowRowEndFigure(10, total);
    // A group whose count is 0 or less (only a damaged file) averages 0.00.
    ShowRowEndFigure(13, syncRecord.station > 0 ? total / syncRecord.station : 0.0);
}
