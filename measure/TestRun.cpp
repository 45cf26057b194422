// The timed run. The timed loop does only the transfer, the positioning of an
// overlayed run, one clock sample and at most one live figure a second; it
// allocates nothing. Whole seconds come from the full time of day of the
// samples, so a transfer that stalls for a minute or more is counted in full.
#include "measure/TestRun.h"

#include "console/Console.h"
#include "console/ScreenPlaces.h"
#include "control/FatalError.h"
#include "measure/Counters.h"
#include "measure/ElapsedTime.h"
#include "measure/Figures.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Video.h"
#include "sync/SyncFile.h"

int16_t testFile = -1;
char buffer[kBufferSize];
LiveFigureObserver liveFigureObserver = nullptr;

namespace {
constexpr int16_t kRunAborted = 1;
}  // namespace

void InitResults() {
    r_iter = 0;
    r_delta = 0;
    r_time = 0;
    r_io = 0;
    r_iototal = 0;
}

int16_t DoTest() {
    DATETIME time;
    int16_t status = 0;

    FillZone(kOutcomeRow, kStatusColumn, 3, kStatusWidth, ' ', kAttrNormal);
    FillZoneAttribute(kResultRow, kSpeedColumn, 1, kSpeedWidth, kAttrNormal);
    PutText(kOutcomeRow, 35, kAttrNormal, "* Please Wait *");
    FileSeek(testFile, 0);
    InitResults();
    ShowSResult();
    ShowResult();

    do {
        DosGetDateTime(&time);
    } while (time.hundredths > 4);
    startfrac = time.hundredths;
    lasttime = time.seconds;
    int32_t lastSecond = SecondOfDay(time);  // full time of day behind lasttime
    PutText(kOutcomeRow, 35, kAttrNormal, "Test in Progress");

    const int16_t recordSize = syncRecord.recordSize;
    const uint16_t iterations = static_cast<uint16_t>(syncRecord.iterations);
    const bool overlayed = syncRecord.overlaySequential == 'O';
    const bool reading = syncRecord.readWrite == 'R';
    // A record size outside the buffer (a damaged shared record) moves nothing.
    const bool sizeFits = recordSize >= 1 && recordSize <= kBufferSize;

    for (r_iter = 0; r_iter < iterations;) {
        if (!sizeFits || PendingTermination() != 0) {
            status = kRunAborted;
            break;
        }
        if (overlayed && FileSeek(testFile, 0) == -1) Error("Unable to seek in test file");
        int16_t ccode = reading ? FileRead(testFile, buffer, static_cast<uint16_t>(recordSize))
                                : FileWrite(testFile, buffer, static_cast<uint16_t>(recordSize));
        if (ccode != recordSize) {
            status = kRunAborted;
            break;
        }
        r_io += recordSize;
        ++r_iter;
        DosGetDateTime(&time);
        int32_t second = SecondOfDay(time);
        if (second == lastSecond) continue;
        r_delta = static_cast<uint16_t>(SecondsBetween(lastSecond, second));
        r_time = static_cast<uint16_t>(r_time + r_delta);
        lastSecond = second;
        lasttime = time.seconds;
        r_iototal += r_io;
        ShowResult();
        if (liveFigureObserver != nullptr) liveFigureObserver();
        r_io = 0;
    }

    r_iototal += r_io;
    r_frac = time.hundredths;
    ShowFResult();
    return status;
}
