// The timed run. The timed loop does only the transfer (an overlayed run's
// at the start of the file, one positioned transfer where a seek and a
// transfer would be two requests), one clock sample and at most one live
// figure a second; it allocates nothing. A sample reads both clocks: the wall clock's seconds
// pace the live figure (whole seconds from the full time of day, so a
// transfer that stalls for a minute or more is counted in full), and the
// clock that never jumps gives the run's elapsed time to the microsecond.
#include "measure/TestRun.h"

#include "console/Console.h"
#include "console/ScreenPlaces.h"
#include "measure/Counters.h"
#include "measure/ElapsedTime.h"
#include "measure/Figures.h"
#include "measure/RunSamples.h"
#include "measure/RunTrace.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Video.h"
#include "program/FatalError.h"
#include "sync/SyncFile.h"

int16_t testFile = -1;
// Aligned for transfers that bypass the client's cache (O_DIRECT).
alignas(4096) char buffer[kBufferSize];
LiveFigureObserver liveFigureObserver = nullptr;
int32_t runStartSecond = -1;

namespace {

constexpr int16_t kRunAborted = 1;

// Sleeps until the wall clock enters the run's start second and leaves the
// first sample taken in it in `time`. Sleeping, not polling: the other
// stations are running while this one waits. Returns the whole seconds the
// sample lies past the start second (0 unless woken late).
int32_t WaitForStartSecond(DATETIME* time) {
    DosGetDateTime(time);
    const int32_t start = StartSecond(SecondOfDay(*time), runStartSecond);
    // Reached once the current second is the start or lies less than half a
    // day after it (a wall clock set forward meanwhile).
    while (SecondsBetween(start, SecondOfDay(*time)) >= kSecondsPerDay / 2 && PendingTermination() == 0) {
        DosSleep(StartWaitMs(time->hundredths));
        DosGetDateTime(time);
    }
    int32_t late = SecondsBetween(start, SecondOfDay(*time));
    return late < kSecondsPerDay / 2 ? late : 0;
}

}  // namespace

void AgreeOnStart(const DATETIME& learnedAt, bool pressedHere) {
    int32_t learned = SecondOfDay(learnedAt);
    if (agreedStartSecond >= 0 && agreedStartSecond < kSecondsPerDay) {
        int32_t ahead = SecondsBetween(learned, agreedStartSecond);
        if (ahead >= 1 && ahead <= 3) {
            runStartSecond = agreedStartSecond;
            return;
        }
    }
    runStartSecond = NextSecond(pressedHere ? NextSecond(learned) : learned);
}

void InitResults() {
    r_iter = 0;
    r_delta = 0;
    r_time = 0;
    r_io = 0;
    r_iototal = 0;
    ClearTrace();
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

    const int16_t recordSize = syncRecord.recordSize;
    const uint16_t iterations = static_cast<uint16_t>(syncRecord.iterations);
    const bool overlayed = syncRecord.overlaySequential == 'O';
    const bool reading = syncRecord.readWrite == 'R';
    // A record size outside the buffer (a damaged shared record) moves nothing.
    const bool sizeFits = recordSize >= 1 && recordSize <= kBufferSize;

    // Whether the client gathers direct writes is its own affair: known
    // without a request to the server, so before the start.
    const bool gathers = !reading && FileDirectWritesGathered(testFile) == 1;
    // So is the second open that direct transfers go through: made in the
    // start second, it and the size asked for the probe were two requests
    // of every station at the same instant before its first transfer, and
    // a large group's first writes reached the server spread by their wait.
    if (sizeFits) FilePrepareDirectTransfers(testFile);
    const int32_t lateSeconds = WaitForStartSecond(&time);
    // Every transfer is to reach the file server, not the client's cache:
    // directly where the file system takes this record size, decided before
    // the timed part; otherwise through the cache, emptied before a read run
    // and flushed within a write run's time. Decided once the start second
    // has begun: a probe that has to write (a file too short for a record)
    // is then the run's first write at the server, at the same moment at
    // every station.
    const bool direct =
        sizeFits && FileDirectTransfers(testFile, buffer, static_cast<uint16_t>(recordSize), !reading) == 1;
    const bool cached = sizeFits && !direct;
    r_direct = direct;
    r_gathered = direct && gathers;
    // A read run whose drop fails reads what the cache holds; it still runs.
    if (cached && reading) FileDropCachedData(testFile);

    r_startus = r_lastus = MonotonicMicroseconds();
    r_wallstartus = WallMicroseconds();
    r_startsecond = r_wallstartus / 1000000 - lateSeconds;
    int64_t lastSample = r_startus;  // where the next transfer's time begins
    startfrac = time.hundredths;
    lasttime = time.seconds;
    int32_t lastSecond = SecondOfDay(time);  // full time of day behind lasttime
    PutText(kOutcomeRow, 35, kAttrNormal, "Test in Progress");

    // The size check and a termination signal are looked at between
    // transfers; everything else the loop needs is decided above.
    const uint16_t count = sizeFits ? static_cast<uint16_t>(recordSize) : 0;
    for (r_iter = 0; r_iter < iterations;) {
        if (count == 0 || PendingTermination() != 0) {
            status = kRunAborted;
            break;
        }
        int16_t ccode;
        if (overlayed) {
            ccode = reading ? FileReadAt(testFile, 0, buffer, count) : FileWriteAt(testFile, 0, buffer, count);
        } else {
            ccode = reading ? FileRead(testFile, buffer, count) : FileWrite(testFile, buffer, count);
        }
        if (ccode != recordSize) {
            // A file that cannot be positioned is a fatal fault, as the seek
            // the positioned transfer stands for would have been.
            if (overlayed && ccode < 0 && FileSeek(testFile, 0) == -1) Error("Unable to seek in test file");
            status = kRunAborted;
            break;
        }
        r_io += recordSize;
        ++r_iter;
        SampleRunClocks(&time, &r_lastus);
        TraceTransfer(static_cast<uint16_t>(r_iter - 1), r_lastus - lastSample);
        lastSample = r_lastus;
        int32_t second = SecondOfDay(time);
        if (second == lastSecond) continue;
        r_delta = static_cast<uint16_t>(SecondsBetween(lastSecond, second));
        r_time = static_cast<uint16_t>(r_time + r_delta);
        lastSecond = second;
        lasttime = time.seconds;
        r_iototal += r_io;
        TraceSeconds(r_io, r_delta);
        ShowResult();
        if (liveFigureObserver != nullptr) liveFigureObserver();
        r_io = 0;
        lastSample = MonotonicMicroseconds();  // the figure's drawing is no transfer's time
    }
    // Where a seek before each transfer would have left the file: after the
    // first record once one moved.
    if (overlayed && r_iter > 0) FileSeek(testFile, recordSize);

    // Written data still in the cache have not reached the server: the run
    // is over once they have, and it has failed if they cannot.
    if (cached && !reading && r_iter > 0) {
        if (FileFlushData(testFile) != 0) status = kRunAborted;
        r_lastus = MonotonicMicroseconds();
    }
    if (direct) FileCachedTransfers(testFile);

    r_iototal += r_io;
    r_frac = time.hundredths;
    ShowFResult();
    return status;
}
