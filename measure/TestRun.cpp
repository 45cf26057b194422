// The timed run. The timed loop does only the transfer (an overlayed run's
// at the start of the file, one positioned transfer where a seek and a
// transfer would be two requests), one reading of the run's clock and at
// most one live figure a second; it allocates nothing. The run's clock
// (one that never jumps) gives the run's elapsed time and each transfer's
// to the microsecond; the wall clock's seconds pace the live figure (whole
// seconds from the full time of day, so a transfer that stalls for a minute
// or more is counted in full), and it is read only when its second may
// have ended.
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

// Sleeps until about a millisecond before the run's start second begins,
// then looks at the clock until it has, and leaves the first sample taken
// in it in `time`. Sleeping for most of the wait: the other stations may be
// running. Not for its end: a sleep ends some time after it was due (more
// on a busy machine), and a thread woken from one meets cold caches and a
// processor that has slowed down, which a run in memory measured as half
// its speed or less. Looking at the clock for long is no better where the
// group's stations share a machine: a station that has spent its share of
// a processor may not hold one when the second begins. Returns the whole
// seconds the sample lies past the start second (0 unless woken late).
int32_t WaitForStartSecond(DATETIME* time) {
    int64_t now;
    int64_t secondEnds = SampleRunClocks(time, &now);
    const int32_t start = StartSecond(SecondOfDay(*time), runStartSecond);
    // Reached once the current second is the start or lies less than half a
    // day after it (a wall clock set forward meanwhile).
    while (SecondsBetween(start, SecondOfDay(*time)) >= kSecondsPerDay / 2 && PendingTermination() == 0) {
        uint32_t sleepMs = StartWaitMs(time->hundredths);
        // In the last hundredth the run's clock tells the rest, where it can:
        // up to a millisecond before the second's end.
        if (sleepMs == 0 && secondEnds > now) sleepMs = static_cast<uint32_t>((secondEnds - now) / 1000);
        if (sleepMs > 0) DosSleep(sleepMs);
        secondEnds = SampleRunClocks(time, &now);
    }
    int32_t late = SecondsBetween(start, SecondOfDay(*time));
    return late < kSecondsPerDay / 2 ? late : 0;
}

// The timed loop of one pattern (`transfer` moves one record of
// `recordSize` bytes; `positioned`: at the start of the file): the
// transfer, one reading of the run's clock, and the wall clock only when
// its second may have ended. `time` comes in with the start sample and is
// left with the wall clock's fields after the last complete transfer.
// Returns the run's status.
template <bool positioned, typename Transfer>
int16_t TimedLoop(uint16_t iterations, int16_t recordSize, DATETIME* time, Transfer transfer) {
    // A record size outside the buffer (a damaged shared record) moves nothing.
    const bool sized = recordSize >= 1 && recordSize <= kBufferSize;
    int32_t lastSecond = SecondOfDay(*time);  // full time of day behind lasttime
    int64_t lastSample = r_startus;  // where the next transfer's time begins
    int64_t secondEnds = r_startus;   // the run's clock at which `time`'s second may end
    bool timeCurrent = true;          // `time` holds the fields of the last sample
    int16_t status = 0;
    for (r_iter = 0; r_iter < iterations;) {
        if (!sized || PendingTermination() != 0) {
            status = kRunAborted;
            break;
        }
        int16_t ccode = transfer();
        if (ccode != recordSize) {
            // A file that cannot be positioned is a fatal fault, as the seek
            // the positioned transfer stands for would have been.
            if (positioned && ccode < 0 && FileSeek(testFile, 0) == -1) Error("Unable to seek in test file");
            status = kRunAborted;
            break;
        }
        r_io += recordSize;
        ++r_iter;
        int64_t now = RunClockMicroseconds();
        timeCurrent = now >= secondEnds;
        if (timeCurrent) secondEnds = SampleRunClocks(time, &now);
        TraceTransfer(static_cast<uint16_t>(r_iter - 1), now - lastSample);
        lastSample = r_lastus = now;
        if (!timeCurrent) continue;
        int32_t second = SecondOfDay(*time);
        if (second == lastSecond) continue;
        r_delta = static_cast<uint16_t>(SecondsBetween(lastSecond, second));
        r_time = static_cast<uint16_t>(r_time + r_delta);
        lastSecond = second;
        lasttime = time->seconds;
        r_iototal += r_io;
        TraceSeconds(r_io, r_delta);
        ShowResult();
        if (liveFigureObserver != nullptr) liveFigureObserver();
        KeepPresence();
        r_io = 0;
        lastSample = RunClockMicroseconds();  // the figure's drawing is no transfer's time
    }
    // The wall clock's hundredths after the last transfer; the run's clock
    // keeps the reading that transfer's time ends at.
    if (!timeCurrent) {
        int64_t later;
        SampleRunClocks(time, &later);
    }
    return status;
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
    int16_t status;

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
    const bool sizeFits = recordSize >= 1 && recordSize <= kBufferSize;

    // The second open that direct transfers go through and the probe are
    // made before the start second: made in it, they were requests of every
    // station at the same instant before its first transfer, and the
    // group's runs began spread by their wait.
    if (sizeFits) FilePrepareDirectTransfers(testFile, buffer, static_cast<uint16_t>(recordSize), !reading);
    const int32_t lateSeconds = WaitForStartSecond(&time);
    // Every transfer is to reach the file server, not the client's cache:
    // directly where the file system takes this record size, decided before
    // the timed part; otherwise through the cache, emptied before a read run
    // and flushed within a write run's time.
    const bool direct =
        sizeFits && FileDirectTransfers(testFile, buffer, static_cast<uint16_t>(recordSize), !reading) == 1;
    const bool cached = sizeFits && !direct;
    r_direct = direct;
    // A read run whose drop fails reads what the cache holds; it still runs.
    if (cached && reading) FileDropCachedData(testFile);

    // Shown before the start sample: its drawing (a write to the terminal)
    // is no transfer's time.
    PutText(kOutcomeRow, 35, kAttrNormal, "Test in Progress");
    startfrac = time.hundredths;
    lasttime = time.seconds;
    r_startus = r_lastus = RunClockMicroseconds();
    r_wallstartus = WallMicroseconds();
    r_startsecond = r_wallstartus / 1000000 - lateSeconds;

    // A loop of its own for each pattern: the loop tests nothing it knows
    // before it starts.
    const uint16_t count = sizeFits ? static_cast<uint16_t>(recordSize) : 0;
    if (overlayed) {
        status = reading ? TimedLoop<true>(iterations, recordSize, &time,
                                           [count] { return FileReadAt(testFile, 0, buffer, count); })
                         : TimedLoop<true>(iterations, recordSize, &time,
                                           [count] { return FileWriteAt(testFile, 0, buffer, count); });
    } else {
        status = reading ? TimedLoop<false>(iterations, recordSize, &time,
                                            [count] { return FileRead(testFile, buffer, count); })
                         : TimedLoop<false>(iterations, recordSize, &time,
                                            [count] { return FileWrite(testFile, buffer, count); });
    }
    // Where a seek before each transfer would have left the file: after the
    // first record once one moved.
    if (overlayed && r_iter > 0) FileSeek(testFile, recordSize);

    // Written data still in the cache have not reached the server: the run
    // is over once they have, and it has failed if they cannot.
    if (cached && !reading && r_iter > 0) {
        if (FileFlushData(testFile) != 0) status = kRunAborted;
        r_lastus = RunClockMicroseconds();
    }
    if (direct) FileCachedTransfers(testFile);
    // Whether the client gathered the direct writes only labels the figure:
    // asked once the run is over. Asked between the start and the start
    // second, its requests (the file system's kind, the file's path, the
    // client's list of translators) took a station behind a link of 100 ms
    // a round trip past the second the group started at, and it started a
    // second after the others.
    r_gathered = direct && !reading && FileDirectWritesGathered(testFile) == 1;

    r_iototal += r_io;
    r_frac = time.hundredths;
    ShowFResult();
    return status;
}
