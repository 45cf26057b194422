// Refresh, publish and count-down transactions. Their messages differ from
// routine to routine, final periods included, and are kept as they are.
#include "sync/SharedRecord.h"

#include "control/FatalError.h"
#include "platform/Files.h"
#include "sync/SyncFile.h"

namespace {

void SeekStart(const char* message) {
    if (FileSeek(syncFile, 0) != 0) Error("%s", message);
}

void Lock() {
    if (LockRecord(syncFile, kSyncRecordSize) != 0) Error("Unable to lock sync record");
}

void Unlock() {
    if (UnlockRecord(syncFile, kSyncRecordSize) != 0) Error("Unable to unlock sync record");
}

void Read(SyncRecord* record, const char* message) {
    if (ReadSyncRecordBytes(syncFile, record) != kSyncRecordSize) Error("%s", message);
}

void Write(const SyncRecord& record) {
    if (WriteSyncRecordBytes(syncFile, record) != kSyncRecordSize) Error("Unable to write sync record");
}

}  // namespace

void ReadSyncRecord() {
    SeekStart("Unable to seek on sync file");
    Lock();
    Read(&syncRecord, "Unable to read sync record");
    SeekStart("Unable to seek on sync file");
    Unlock();
}

void WriteSyncRecord() {
    SyncRecord oldSyncRecord;
    SeekStart("Unable to seek on sync file.");
    Lock();
    Read(&oldSyncRecord, "Unable to read old sync record");
    if (oldSyncRecord.startTest == 0) {
        SyncRecord published = syncRecord;
        published.station = oldSyncRecord.station;
        if (syncRecord.maxStation != -1) published.maxStation = oldSyncRecord.maxStation;
        if (syncRecord.startTest == -1) {
            // A damaged count below 0 must not become a countdown that never ends.
            syncRecord.startTest = oldSyncRecord.station > 0 ? oldSyncRecord.station : 0;
            published.startTest = syncRecord.startTest;
        }
        SeekStart("Unable to seek on sync file");
        Write(published);
    }
    SeekStart("Unable to seek on sync file");
    Unlock();
}

void DecrementStartCount() {
    SeekStart("Unable to seek on sync file");
    Lock();
    Read(&syncRecord, "Unable to read sync record");
    if (syncRecord.startTest != 0) {
        // A count below 0 exists only in a damaged file; it ends at 0 instead
        // of running away from it.
        syncRecord.startTest = syncRecord.startTest > 0 ? syncRecord.startTest - 1 : 0;
        SeekStart("Unable to seek on sync file");
        Write(syncRecord);
    }
    SeekStart("Unable to seek on sync file");
    Unlock();
}
