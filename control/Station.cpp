// Start-up, the loop between editor and test runs, and shut-down, in the
// order the station's protocol needs: a speed is published before this
// station counts itself out, and the data records are read for the
// aggregate only once the countdown is 0.
//
// A termination signal makes the station leave as Esc would, at the next
// point where it can: the editor takes it as Esc, a run ends early, and the
// waits stop.
#include "control/Station.h"

#include <cstdio>
#include <cstring>

#include "console/Console.h"
#include "console/Screen.h"
#include "console/ScreenPlaces.h"
#include "input/Editor.h"
#include "input/KeyReader.h"
#include "measure/Figures.h"
#include "measure/RunLog.h"
#include "measure/TestRun.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Keyboard.h"
#include "platform/Process.h"
#include "platform/Video.h"
#include "program/FatalError.h"
#include "sync/LockWait.h"
#include "sync/Membership.h"
#include "sync/SharedRecord.h"
#include "sync/SyncFile.h"

namespace {

void ClearScreen() { FillZone(0, 0, kScreenRows, kScreenCols, ' ', kAttrNormal); }

void FormatTestFileName() { snprintf(buffer, sizeof buffer, "VX$TEST.%03u", static_cast<unsigned>(myStation) & 0xFFFF); }

void ReportOutcome(int16_t status) {
    if (status != 0) {
        FillZone(kOutcomeRow, kStatusColumn, 1, kStatusWidth, ' ', kAttrNormal);
        PutText(kOutcomeRow, 25, kAttrNormal, "Test aborted due to I/O failure");
        if (syncRecord.readWrite == 'R') {
            PutText(kReminderRow, kStatusColumn, kAttrNormal, "(Remember to perform the corresponding write test first)");
        }
    } else {
        FillZone(kOutcomeRow, kStatusColumn, 2, kStatusWidth, ' ', kAttrNormal);
        PutText(kOutcomeRow, 30, kAttrNormal, "Test completed successfully");
    }
}

// Waits, re-reading the shared record once a second, until every station
// has finished; Esc gives up on one station for all of them.
void WaitForOthers() {
    while (syncRecord.startTest != 0 && PendingTermination() == 0) {
        FillZone(kPromptRow, kStatusColumn, 1, 60, ' ', kAttrNormal);
        PutText(kPromptRow, 29, kAttrNormal, "Waiting for %d other%s to finish", syncRecord.startTest,
                syncRecord.startTest == 1 ? "" : "s");
        DosSleep(1000);
        if (KeyReady() && KeyRead() == kKeyEsc) DecrementStartCount();
        ReadSyncRecord();
    }
}

}  // namespace

void StationStart() {
    // The station whose count-out ends a test's countdown counts the group's
    // lines in the results log once for all of them.
    countAtCountdownEnd = ReportedStationsOfThisRun;
    ClearScreen();
    DisableCursor();
    PositionCursor(0, 0);
    WatchServerStalls();
    SyncronizeInit();
    ClearScreen();
    FormatTestFileName();
    testFile = FileCreateTest(buffer);
    if (testFile == -1) {
        // Counted out first: the others must not wait for a station that
        // never had a test file. The report keeps the create's error.
        SyncronizeRestore();
        FileClose(syncFile);
        Error("Can't create test file");
    }
    memset(buffer, '*', sizeof buffer);
    BuildScreen();
    parameter = 0;
    InitResults();
    ShowSResult();
    ShowResult();
}

int16_t StationTest() {
    AgreeOnStart(startLearnedAt, startPressedHere);
    // The countdown as the run starts is the number of stations in it.
    const int16_t stations = syncRecord.startTest > 0 ? syncRecord.startTest : syncRecord.station;
    int16_t status = DoTest();
    ReportOutcome(status);
    LogRun(status, stations > 0 ? stations : 1);
    return status;
}

bool StationCountOut(int16_t status) {
    if (PendingTermination() != 0 && status != 0) return false;  // leaving takes it off the countdown
    CountOut();
    WaitForOthers();
    if (PendingTermination() != 0) return false;
    CountBackIn();
    return true;
}

void StationAggregate() {
    FillZone(kPromptRow, kStatusColumn, 1, 60, ' ', kAttrNormal);
    PutText(kPromptRow, 34, kAttrNormal, ">> Please Wait <<");
    DisplayAggregate();
}

void StationBackToPrompt() {
    DosSleep(2000);
    PutText(kPromptRow, kStatusColumn, kAttrNormal, "%s", optmessage);
}

void StationLeave() {
    SyncronizeRestore();
    FileCloseAndDelete(syncFile, kSyncFileName);
    FileClose(testFile);
    FormatTestFileName();
    FileDelete(buffer);
    PositionCursor(21, 0);
    ClearScreen();
    EnableCursor();
}

void StationExit() { ExitProgram(LeavingStatus()); }

void StationMain() {
    StationStart();
    while (PendingTermination() == 0 && GetParameters() == kEditorRun) {
        if (!StationCountOut(StationTest())) break;
        StationAggregate();
        StationBackToPrompt();
    }
    StationLeave();
    StationExit();
}
