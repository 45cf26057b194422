// Refresh, publish and count-down transactions. Their messages differ from
// routine to routine, final periods included, and are kept as they are.
#include "sync/SharedRecord.h"

#include "sync/SyncFile.h"

void ReadSyncRecord() {
    TransactionSeek("Unable to seek on sync file");
    TransactionLock();
    TransactionRead(&syncRecord, "Unable to read sync record");
    TransactionSeek("Unable to seek on sync file");
    TransactionUnlock();
}

void WriteSyncRecord() {
    SyncRecord oldSyncRecord;
    TransactionSeek("Unable to seek on sync file.");
    TransactionLock();
    TransactionRead(&oldSyncRecord, "Unable to read old sync record");
    if (oldSyncRecord.startTest == 0) {
        SyncRecord published = syncRecord;
        published.station = oldSyncRecord.station;
        if (syncRecord.maxStation != -1) published.maxStation = oldSyncRecord.maxStation;
        if (syncRecord.startTest == -1) {
            // A damaged count below 0 must not become a countdown that never ends.
            syncRecord.startTest = oldSyncRecord.station > 0 ? oldSyncRecord.station : 0;
            published.startTest = syncRecord.startTest;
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
        TransactionSeek("Unable to seek on sync file");
        TransactionWrite(syncRecord);
    }
    TransactionSeek("Unable to seek on sync file");
    TransactionUnlock();
}
