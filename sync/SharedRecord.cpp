// Refresh, publish and count-down transactions. Each has fatal messages of
// its own, final periods included, so that a report names the transaction
// that failed.
//
// The refresh, which every station makes once a second, reads without the
// lock: held for it, the lock was busy for three round trips to the server
// per station per second, and a group of a few hundred stations (or a few
// dozen behind slow links) kept it busy all the time. Every change is still
// made under the lock, 12 bytes in one write, so the file holds only whole
// records; what a read without the lock must guard against is a read that
// meets a write half done. Two reads in a row that agree did not: a write
// that fell between them makes them differ, and one that tore the first
// cannot have torn the second the same way. A read that repeats the record
// last taken is whole too: those very bytes were written.
#include "sync/SharedRecord.h"

#include <cstring>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "sync/LockedRefresh.h"
#include "sync/SyncFile.h"

bool lockEveryRefresh = false;
bool leaveMarkRead = false;
int32_t (*countAtCountdownEnd)() = nullptr;

namespace {

// Reads of a record that keeps changing before the refresh takes the lock.
constexpr int kAgreeingReadTries = 8;

// The bytes of the record last taken whole, for the one-read refresh.
uint8_t lastWhole[kSyncRecordSize];
bool haveLastWhole = false;

void TakeWhole(const uint8_t bytes[kSyncRecordSize]) {
    memcpy(lastWhole, bytes, kSyncRecordSize);
    haveLastWhole = true;
    syncRecord = DecodeSyncRecord(bytes);
}

bool ReadWhole(uint8_t bytes[kSyncRecordSize]) {
    return FileReadAt(syncReader, 0, bytes, kSyncRecordSize) == kSyncRecordSize;
}

// False when no whole record could be had without the lock: a read failed
// (an SMB server refuses reads of a range another client has locked), came
// short, or the record kept changing.
bool RefreshWithoutLock() {
    uint8_t first[kSyncRecordSize], second[kSyncRecordSize];
    if (!ReadWhole(first)) return false;
    if (haveLastWhole && memcmp(first, lastWhole, kSyncRecordSize) == 0) {
        syncRecord = DecodeSyncRecord(first);
        return true;
    }
    for (int i = 0; i < kAgreeingReadTries; ++i) {
        if (!ReadWhole(second)) return false;
        if (memcmp(first, second, kSyncRecordSize) == 0) {
            TakeWhole(first);
            return true;
        }
        memcpy(first, second, kSyncRecordSize);
    }
    return false;
}

void NoteLeaveMark() {
    if (syncRecord.maxStation == -1 && syncRecord.startTest == 0) leaveMarkRead = true;
}

}  // namespace

void ReadSyncRecord() {
    KeepPresence();
    if (!lockEveryRefresh && syncReader >= 0) {
        // A read that fails here is made again under the lock, which reports
        // what is wrong; the failure itself must not change the error number
        // a later report shows.
        int16_t errorBefore = lastError;
        bool done = RefreshWithoutLock();
        lastError = errorBefore;
        if (done) {
            RefuseDamagedRecord(syncRecord);
            NoteLeaveMark();
            return;
        }
    }
    TransactionSeek("Unable to seek on sync file");
    TransactionLock();
    TransactionRead(&syncRecord, "Unable to read sync record");
    TransactionSeek("Unable to seek on sync file");
    TransactionUnlock();
    NoteWholeRecord();
    NoteLeaveMark();
}

void NoteWholeRecord() {
    uint8_t bytes[kSyncRecordSize];
    EncodeSyncRecord(syncRecord, bytes);
    TakeWhole(bytes);
}

namespace {

int32_t SecondOfDayNow() {
    DATETIME now;
    DosGetDateTime(&now);
    return (now.hours * 60 + now.minutes) * 60 + now.seconds;
}

// What the stamp is read from: the uncached reader where there is one.
int32_t StampAt(int16_t file) {
    uint8_t bytes[kStartStampSize];
    int16_t errorBefore = lastError;  // no stamp is no failure
    int16_t moved = FileReadAt(file, kStartStampOffset, bytes, kStartStampSize);
    lastError = errorBefore;
    return moved == kStartStampSize ? DecodeStartStamp(bytes) : -1;
}

bool Upcoming(int32_t second, int32_t nowSecond) {
    if (second < 0) return false;
    int32_t ahead = (second - nowSecond + 86400) % 86400;
    return ahead >= 1 && ahead <= 3;
}

}  // namespace

int32_t ReadStartStamp(int32_t nowSecond) {
    int32_t second = StampAt(syncReader >= 0 ? syncReader : syncFile);
    if (Upcoming(second, nowSecond)) return second;
    TransactionSeek("Unable to seek on sync file");
    TransactionLock();
    second = StampAt(syncFile);
    TransactionSeek("Unable to seek on sync file");
    TransactionUnlock();
    return Upcoming(second, nowSecond) ? second : -1;
}

void WriteSyncRecord() {
    SyncRecord oldSyncRecord;
    TransactionSeek("Unable to seek on sync file.");
    TransactionLock();
    TransactionRead(&oldSyncRecord, "Unable to read old sync record");
    if (oldSyncRecord.startTest == 0 && oldSyncRecord.maxStation == -1 && syncRecord.startTest == -1) {
        // The group is leaving. Its stations that have read the mark leave
        // without counting themselves out of anything, so a countdown begun
        // now would wait for them for good.
        syncRecord = oldSyncRecord;
        NoteLeaveMark();
    } else if (oldSyncRecord.startTest == 0) {
        SyncRecord published = syncRecord;
        published.station = oldSyncRecord.station;
        if (syncRecord.maxStation != -1) published.maxStation = oldSyncRecord.maxStation;
        if (syncRecord.startTest == -1) {
            // A damaged count below 0 must not become a countdown that never ends.
            syncRecord.startTest = oldSyncRecord.station > 0 ? oldSyncRecord.station : 0;
            published.startTest = syncRecord.startTest;
            // The group starts two seconds after this one: the stations that
            // learn of it at their refresh after the next second begins have
            // a second to spare. The stamp goes first, so that a station that
            // reads the request finds it. A stamp that cannot be written
            // leaves the stations to their own reckoning.
            agreedStartSecond = (SecondOfDayNow() + 2) % 86400;
            uint8_t stamp[kStartStampSize];
            EncodeStartStamp(agreedStartSecond, stamp);
            int16_t errorBefore = lastError;
            FileWriteAt(syncFile, kStartStampOffset, stamp, kStartStampSize);
            lastError = errorBefore;
        }
        TransactionSeek("Unable to seek on sync file");
        TransactionWrite(published);
    }
    TransactionSeek("Unable to seek on sync file");
    TransactionUnlock();
}

void DecrementStartCount() {
    TransactionSeek("Unable to seek on sync file");
    TransactionLock();
    TransactionRead(&syncRecord, "Unable to read sync record");
    if (syncRecord.startTest != 0) {
        // A count below 0 exists only in a damaged file; it ends at 0 instead
        // of running away from it.
        syncRecord.startTest = syncRecord.startTest > 0 ? syncRecord.startTest - 1 : 0;
        // Written before the end itself, so that a station that sees the
        // countdown at 0 finds it. A count that cannot be written leaves
        // each station to count for itself.
        int32_t count = syncRecord.startTest == 0 && countAtCountdownEnd != nullptr && agreedStartSecond >= 0
                            ? countAtCountdownEnd()
                            : -1;
        if (count >= 0) {
            uint8_t stamp[kCountStampSize];
            EncodeCountStamp(agreedStartSecond, count, stamp);
            int16_t errorBefore = lastError;
            FileWriteAt(syncFile, kCountStampOffset, stamp, kCountStampSize);
            lastError = errorBefore;
        }
        TransactionSeek("Unable to seek on sync file");
        TransactionWrite(syncRecord);
    }
    TransactionSeek("Unable to seek on sync file");
    TransactionUnlock();
}

int32_t ReadCountAtCountdownEnd() {
    if (agreedStartSecond < 0) return -1;
    uint8_t stamp[kCountStampSize];
    int16_t errorBefore = lastError;  // no count is no failure
    int16_t moved = FileReadAt(syncReader >= 0 ? syncReader : syncFile, kCountStampOffset, stamp, kCountStampSize);
    lastError = errorBefore;
    return moved == kCountStampSize ? DecodeCountStamp(stamp, agreedStartSecond) : -1;
}
