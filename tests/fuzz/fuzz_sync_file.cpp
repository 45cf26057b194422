// The sync file's contents, any bytes of any length, meeting a station's
// whole life in a group: join (with the waits for a leaving group and for a
// running test), the panel's refresh, a start request, its countdown, the
// publication of its speed, the aggregate over every data record and the
// view of every station's speed, and leaving. Another station of the group holds the file open, so the station
// must join what it finds instead of starting a new group. A fatal report is
// an allowed outcome (the exit status must be the fatal one); a crash, a
// touch out of bounds, undefined behaviour or a wait that never ends is a
// finding.
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "console/Screen.h"
#include "input/Panel.h"
#include "input/SpeedsView.h"
#include "measure/Figures.h"
#include "measure/TestRun.h"
#include "platform/Files.h"
#include "platform/headless/Headless.h"
#include "sync/Membership.h"
#include "sync/SharedRecord.h"
#include "sync/Speeds.h"
#include "sync/SyncFile.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr int kMostWaits = 8;  // the other stations' moves end any wait within two

int16_t group = -1;  // the other station's open of the file
int waits = 0;

// Every pause of the station lets the other stations move on: a leaving
// group closes the file, a running test ends.
void OtherStationsMoveOn(uint32_t) {
    if (++waits > kMostWaits) FuzzFail("the station keeps waiting although the group moved on");
    SyncRecord record;
    if (!FuzzPeekSyncRecord(&record)) return;
    if (record.maxStation == -1 && group != -1) {
        FileClose(group);
        group = -1;
    }
    if (record.startTest != 0) {
        record.startTest = 0;
        FuzzPokeSyncRecord(record);
    }
}

void WriteSyncFile(const uint8_t* data, size_t size) {
    int fd = open(kSyncFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) FuzzFail("cannot write the sync file");
    close(fd);
}

void StationLife() {
    SyncronizeInit();
    FUZZ_CHECK(SyncRecordFault(syncRecord) == nullptr);
    FUZZ_CHECK(myStation >= 1);
    FUZZ_CHECK(DataRecordOffset(myStation) >= kSyncRecordSize);
    DataRecord mine;
    FUZZ_CHECK(FuzzPeekDataRecord(myStation, &mine) && mine.inUse == 0xFF);

    BuildScreen();
    ShowParameters(0);
    FUZZ_CHECK(SyncRecordFault(syncRecord) == nullptr);
    syncRecord.startTest = -1;
    WriteSyncRecord();
    CountOut();
    InitResults();
    ShowSResult();
    ShowResult();
    ShowFResult();
    DisplayAggregate();
    // Only stations 1 to the highest number, none with a negative speed.
    for (const StationSpeed& entry : PublishedSpeeds()) {
        FUZZ_CHECK(entry.station >= 1 && entry.station <= syncRecord.maxStation && entry.speed >= 0);
    }
    // The F2 view of every station's speed: its first pages and its last.
    std::vector<StationSpeed> speeds = SlowestFirst(PublishedSpeeds());
    int16_t pages = SpeedsPages(speeds.size());
    SaveUnderSpeedsView();
    for (int16_t page : {int16_t{0}, int16_t{1}, static_cast<int16_t>(pages - 1)}) {
        if (page < pages) DrawSpeedsView(speeds, page);
    }
    RestoreUnderSpeedsView();
    SyncronizeRestore();
    FUZZ_CHECK(FuzzPeekDataRecord(myStation, &mine) && mine.inUse == 0 && mine.speed == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBeginInput("sync-file");
    HeadlessSetSleep(OtherStationsMoveOn);
    waits = 0;
    WriteSyncFile(data, size);
    group = FileOpenShared(kSyncFileName);
    FUZZ_CHECK(group != -1);
    try {
        StationLife();
    } catch (const StationExit& end) {
        // The fatal exit's -1, as the process would pass it on.
        FUZZ_CHECK(end.status == -1);
    }
    group = -1;
    FuzzEndInput();
    return 0;
}
