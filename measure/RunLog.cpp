// The run's line: gathered from the counters, the trace and what the
// station knows of itself and its share, appended to the log.
#include "measure/RunLog.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "console/Console.h"
#include "console/ScreenPlaces.h"
#include "measure/Counters.h"
#include "measure/Figures.h"
#include "measure/RunTrace.h"
#include "platform/Host.h"
#include "platform/LastError.h"
#include "platform/Mounts.h"
#include "program/FatalError.h"
#include "results/ResultsLog.h"
#include "sync/SyncFile.h"

const char* logProgramName = "nptest";
LogFailureObserver logFailureObserver = nullptr;

namespace {

// Looked up once: the host and the share do not change under a station.
bool contextKnown = false;
std::string hostName;
MountFacts mount;

bool logged = false;     // a line of this process is in the log
bool loggedThisRun = false;  // the line of the last run is
LogLine lastLogged;      // the last one
bool failureTold = false;

// Bytes of the log's end read for the lines of one group run: some 40 KB a
// station covers an hour of per-second figures each.
constexpr size_t kTailBytesPerStation = 48 * 1024;

void LearnContext() {
    if (contextKnown) return;
    contextKnown = true;
    hostName = HostName();
    if (!MountOf(CurrentDirectory().c_str(), &mount)) {
        mount.type = "unknown";
        mount.options.clear();
    }
}

void TellFailure() {
    if (failureTold) return;
    failureTold = true;
    char text[80];
    snprintf(text, sizeof text, "Results log %s not written: %s", kLogName, ErrorText(lastError));
    if (logFailureObserver != nullptr) {
        logFailureObserver(text);
        return;
    }
    FillZone(kReminderRow, kStatusColumn, 1, kStatusWidth, ' ', kAttrNormal);
    int16_t length = static_cast<int16_t>(strlen(text));
    PutText(kReminderRow, static_cast<int16_t>(kStatusColumn + (kStatusWidth - length) / 2), kAttrNormal, "%s", text);
}

}  // namespace

LogLine LineOfRun(int16_t status, int16_t stations) {
    LearnContext();
    LogLine line;
    line.start = IsoSecond(r_startsecond);
    line.readWrite = syncRecord.readWrite;
    line.overlaySequential = syncRecord.overlaySequential;
    line.recordSize = syncRecord.recordSize;
    line.iterations = static_cast<uint16_t>(syncRecord.iterations);
    line.host = hostName;
    line.station = myStation;
    line.stations = stations;
    line.transfers = r_iter;
    line.bytes = r_iototal;
    line.elapsedUs = r_lastus - r_startus;
    line.kbPerSec = FinalKbPerSecond();
    line.completed = status == 0;
    line.direct = r_direct;
    line.fileSystem = mount.type;
    line.mountOptions = mount.options;
    line.program = logProgramName;
    line.version = NPTEST_VERSION;
    LatencySummary latency = SummarizeLatency(r_iter);
    line.hasLatency = latency.any;
    line.latencyMin = latency.min;
    line.latencyP50 = latency.p50;
    line.latencyP99 = latency.p99;
    line.latencyMax = latency.max;
    line.perSecond = SecondFigures();
    line.perSecondCut = r_secondscut;
    line.wallStartUs = r_wallstartus;
    line.wallEndUs = r_wallstartus + line.elapsedUs;
    return line;
}

void LogRun(int16_t status, int16_t stations) {
    LogLine line = LineOfRun(status, stations);
    loggedThisRun = false;
    if (AppendLogLine(line) != 0) {
        TellFailure();
        return;
    }
    logged = true;
    loggedThisRun = true;
    lastLogged = line;
}

int32_t ReportedStationsOfThisRun() { return loggedThisRun ? ReportedStations() : -1; }

int32_t ReportedStations() {
    if (!logged) return 0;
    std::set<int32_t> stations;
    for (const LogLine& line : RecentLogLines(kTailBytesPerStation * (lastLogged.stations + 1), lastLogged)) {
        if (SameGroupRun(line, lastLogged)) stations.insert(line.station);
    }
    return static_cast<int32_t>(stations.size());
}
