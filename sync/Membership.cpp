// Join and leave transactions.
//
// A joining station that finds the all-quit mark (maxStation -1) would take
// number 0, whose data record would lie inside the shared record. It writes
// nothing, lets go of the file and tries the whole join again once a second:
// once the leaving group has closed the file, its exclusive create succeeds
// and it starts a new group.
#include "sync/Membership.h"

#include <cstring>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/Process.h"
#include "program/FatalError.h"
#include "program/RetryPause.h"
#include "sync/LockWait.h"
#include "sync/SharedRecord.h"
#include "sync/SyncFile.h"

namespace {

// True while this station is not part of the running countdown: it has
// counted itself out of it, or it joined while the test was already running.
// Leaving then must not take it off the countdown a second time.
bool countedOut = false;

constexpr int16_t kNoSuchFile = 2;
constexpr int16_t kInvalidArgument = 22;
constexpr int16_t kResultTooLarge = 34;

void Notice(const char* line) { StdoutWrite(line, strlen(line)); }

// How long a joiner gives the stations of a group that holds the file no
// longer to take it again (see AwaitLapsedGroup); measured: the stations of
// an SMB share took it again 1-2 s after their client's reconnect, which
// came up to 3 s after the server's.
constexpr int64_t kLapseGraceMs = 10000;
constexpr uint32_t kLapsePollMs = 500;

// Whether the file left under the name counts stations in its group: whole,
// undamaged, a station count above 0. A read the server refuses (Samba, while
// another client holds the record's lock) counts: someone holds the lock.
bool LeftFileCountsStations() {
    int16_t file = FileOpenPlain(kSyncFileName, false);
    if (file == -1) return false;
    SyncRecord left;
    int16_t count = ReadSyncRecordBytes(file, &left);
    FileClose(file);
    if (count == -1) return true;
    return count == kSyncRecordSize && SyncRecordFault(left) == nullptr && left.station > 0;
}

// Where the file server can lose the locks of opens that stay open (an SMB
// server that restarted loses all of them), a live group may for a few
// seconds hold the file no longer, and an exclusive create would start a
// new group over it. So when nobody holds the file but the file counts
// stations, the joiner first gives them the grace to take it again; a group
// that ended without leaving (its stations killed) costs a new group that
// wait once. Nothing is written meanwhile.
void AwaitLapsedGroup() {
    int16_t errorBefore = lastError;
    if (FileLocksMayLapse() && LeftFileCountsStations()) {
        int64_t deadline = MonotonicMs() + kLapseGraceMs;
        bool noticeShown = false;
        while (FileInUse(kSyncFileName) == 0 && MonotonicMs() < deadline && PendingTermination() == 0) {
            if (!noticeShown) {
                Notice("Stations may be reconnecting -- Must wait to start!\n");
                noticeShown = true;
            }
            DosSleep(kLapsePollMs);
        }
    }
    lastError = errorBefore;
}

// A new group when nobody has the file open, else the shared open of the
// group's file, in one open of the name where the group exists. Stations
// started at one moment meet each other's exclusive hold, kept for a few
// milliseconds while the first record is written: the shared open is
// refused meanwhile, and so is one that meets the last station of a group
// deleting the file. Both are asked again until the deadline of a lock wait
// has passed, as is a file this station had just begun that such a station
// deleted before the shared open. Any other refusal (a read-only directory,
// another user's file, something not a file under the name) is reported at
// once.
void CreateOrOpen() {
    AwaitLapsedGroup();
    int64_t deadline = MonotonicMs() + kLockDeadlineMs;
    int pause = 0;
    for (;;) {
        bool alone = false;
        syncFile = FileOpenSharedOrAlone(kSyncFileName, &alone);
        if (syncFile != -1 && alone) {
            syncRecord = kInitialSyncRecord;
            if (WriteSyncRecordBytes(syncFile, syncRecord) != kSyncRecordSize) Error("Unable to write initial sync record");
            FileClose(syncFile);
            syncFile = FileOpenShared(kSyncFileName);
        }
        if (syncFile != -1) return;
        bool passing = FileHeldByAnother() || (alone && lastError == kNoSuchFile);
        if (!passing || MonotonicMs() >= deadline || PendingTermination() != 0) Error("Unable to open sync file");
        PauseBeforeRetry(&pause);
    }
}

// Opens shared, locks and reads the shared record. False, with the file let
// go again, when the group found is leaving.
bool OpenAndLock() {
    CreateOrOpen();
    TransactionLock();
    TransactionRead(&syncRecord, "Unable to read sync record");
    if (syncRecord.maxStation != -1) return true;
    TransactionSeek("Unable to seek on sync file");
    TransactionUnlock();
    FileClose(syncFile);
    syncFile = -1;
    return false;
}

void Register() {
    // Any other negative value is damage: the number taken from it would be
    // 0 or below, and its data record would lie inside the shared record.
    if (syncRecord.maxStation < 0) {
        lastError = kInvalidArgument;
        Error("Sync file holds a bad station count");
    }
    if (syncRecord.maxStation == INT16_MAX || syncRecord.station == INT16_MAX) {
        lastError = kResultTooLarge;
        Error("Sync file holds too many stations");
    }
    syncRecord.maxStation = static_cast<int16_t>(syncRecord.maxStation + 1);
    myStation = syncRecord.maxStation;
    syncRecord.station = static_cast<int16_t>(syncRecord.station + 1);
    if (FileSeek(syncFile, DataRecordOffset(myStation)) == -1) Error("Unable to seek to my data record");
    dataRecord = DataRecord{0xFF, 0};
    if (WriteDataRecordBytes(syncFile, dataRecord) != kDataRecordSize) Error("Unable to initialize data record");
    TransactionSeek("Unable to seek on sync file");
    TransactionWrite(syncRecord);
    TransactionSeek("Unable to seek on sync file");
    TransactionUnlock();
}

// The refreshes read through a reader of their own; without one (no handle
// free, say) they take the lock, as every other transaction does.
void OpenReader() {
    int16_t errorBefore = lastError;
    syncReader = FileOpenUncachedReader(syncFile);
    lastError = errorBefore;
    NoteWholeRecord();
}

}  // namespace

void SyncronizeInit() {
    bool leavingNoticeShown = false;
    for (;;) {
        if (OpenAndLock()) break;
        if (!leavingNoticeShown) {
            Notice("Stations are leaving -- Must wait to start!\n");
            leavingNoticeShown = true;
        }
        DosSleep(1000);
        if (PendingTermination() != 0) ExitOnTermination();
    }
    Register();
    leaveMarkRead = false;
    leaveBeforeEnd = SyncronizeRestore;
    OpenReader();
    if (syncRecord.startTest == 0) return;
    Notice("A test is in progress -- Must wait to start!\n");
    countedOut = true;
    while (syncRecord.startTest != 0 && PendingTermination() == 0) {
        DosSleep(1000);
        ReadSyncRecord();
    }
    countedOut = syncRecord.startTest != 0;
}

namespace {

// Once the file holds the all-quit mark (and no countdown), no station reads
// its counts again: every member leaves, and a station that comes to join
// waits until the file has gone. A leaving station then clears its own data
// record and leaves the shared record as it stands, without the lock: a
// thousand stations leaving at once took the lock one after another and
// kept the server busy with their attempts at it for some 20 s. False when
// the file shows no such mark (or the station has no reader to look without
// the lock): the station leaves under the lock. A mark this station has
// read already is not read again (leaveMarkRead).
bool LeaveMarkedGroup() {
    if (syncReader < 0) return false;
    if (!leaveMarkRead) ReadSyncRecord();
    if (!leaveMarkRead) return false;
    if (FileSeek(syncFile, DataRecordOffset(myStation)) == -1) Error("Unable to seek to my data record");
    dataRecord = DataRecord{0, 0};
    if (WriteDataRecordBytes(syncFile, dataRecord) != kDataRecordSize) Error("Unable to de-initialize data record");
    return true;
}

// Closed before the file is deleted: an NFS client keeps a file that is
// still open under another name instead of deleting it.
void CloseReader() {
    if (syncReader < 0) return;
    int16_t errorBefore = lastError;
    FileClose(syncReader);
    lastError = errorBefore;
    syncReader = -1;
}

}  // namespace

void SyncronizeRestore() {
    leaveBeforeEnd = nullptr;
    if (LeaveMarkedGroup()) {
        CloseReader();
        return;
    }
    TransactionSeek("Unable to seek on sync file.");
    TransactionLock();
    TransactionRead(&syncRecord, "Unable to read sync record");
    syncRecord.station = static_cast<int16_t>(syncRecord.station - 1);
    if (FileSeek(syncFile, DataRecordOffset(myStation)) == -1) Error("Unable to seek to my data record");
    dataRecord = DataRecord{0, 0};
    if (WriteDataRecordBytes(syncFile, dataRecord) != kDataRecordSize) Error("Unable to de-initialize data record");
    if (syncRecord.startTest != 0 && !countedOut) {
        syncRecord.startTest = syncRecord.startTest > 0 ? syncRecord.startTest - 1 : 0;
    }
    TransactionSeek("Unable to seek on sync file.");
    TransactionWrite(syncRecord);
    TransactionSeek("Unable to seek on sync file");
    TransactionUnlock();
    CloseReader();
}

void CountOut() {
    DecrementStartCount();
    countedOut = true;
}

void CountBackIn() { countedOut = false; }
