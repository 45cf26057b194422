// Records of the sync file and the lock on the shared record.
#include "sync/SyncFile.h"

#include <cstring>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/Process.h"
#include "program/FatalError.h"
#include "sync/LockWait.h"

int16_t syncFile = -1;
int16_t syncReader = -1;
SyncRecord syncRecord = kInitialSyncRecord;
DataRecord dataRecord = {0, 0};
int16_t myStation = 0;
void (*leaveBeforeEnd)() = nullptr;
int32_t agreedStartSecond = -1;

namespace {

constexpr int16_t kInvalidArgument = 22;

void Put16(uint8_t* at, int16_t value) {
    auto bits = static_cast<uint16_t>(value);
    at[0] = static_cast<uint8_t>(bits);
    at[1] = static_cast<uint8_t>(bits >> 8);
}

int16_t Get16(const uint8_t* at) { return static_cast<int16_t>(at[0] | at[1] << 8); }

void Put32(uint8_t* at, int32_t value) {
    auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(bits >> (8 * i));
}

int32_t Get32(const uint8_t* at) {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(at[i]) << (8 * i);
    return static_cast<int32_t>(bits);
}

}  // namespace

void EncodeSyncRecord(const SyncRecord& record, uint8_t bytes[kSyncRecordSize]) {
    Put16(bytes + 0, record.station);
    Put16(bytes + 2, record.maxStation);
    bytes[4] = static_cast<uint8_t>(record.readWrite);
    bytes[5] = static_cast<uint8_t>(record.overlaySequential);
    Put16(bytes + 6, record.recordSize);
    Put16(bytes + 8, record.iterations);
    Put16(bytes + 10, record.startTest);
}

void EncodeStartStamp(int32_t second, uint8_t bytes[kStartStampSize]) {
    Put32(bytes, second);
    Put32(bytes + 4, static_cast<int32_t>(static_cast<uint32_t>(second) ^ kStartStampCheck));
}

int32_t DecodeStartStamp(const uint8_t bytes[kStartStampSize]) {
    int32_t second = Get32(bytes);
    bool checked = static_cast<uint32_t>(Get32(bytes + 4)) == (static_cast<uint32_t>(second) ^ kStartStampCheck);
    return checked && second >= 0 && second < 86400 ? second : -1;
}

void EncodeCountStamp(int32_t second, int32_t count, uint8_t bytes[kCountStampSize]) {
    Put32(bytes, second);
    Put32(bytes + 4, count);
    Put32(bytes + 8, static_cast<int32_t>((static_cast<uint32_t>(second) ^ static_cast<uint32_t>(count)) ^ kCountStampCheck));
}

int32_t DecodeCountStamp(const uint8_t bytes[kCountStampSize], int32_t second) {
    const int32_t stamped = Get32(bytes), count = Get32(bytes + 4);
    const uint32_t check = (static_cast<uint32_t>(stamped) ^ static_cast<uint32_t>(count)) ^ kCountStampCheck;
    return stamped == second && count >= 0 && static_cast<uint32_t>(Get32(bytes + 8)) == check ? count : -1;
}

SyncRecord DecodeSyncRecord(const uint8_t bytes[kSyncRecordSize]) {
    SyncRecord record;
    record.station = Get16(bytes + 0);
    record.maxStation = Get16(bytes + 2);
    record.readWrite = static_cast<char>(bytes[4]);
    record.overlaySequential = static_cast<char>(bytes[5]);
    record.recordSize = Get16(bytes + 6);
    record.iterations = Get16(bytes + 8);
    record.startTest = Get16(bytes + 10);
    return record;
}

void EncodeDataRecord(const DataRecord& record, uint8_t bytes[kDataRecordSize]) {
    bytes[0] = record.inUse;
    Put32(bytes + 1, record.speed);
}

DataRecord DecodeDataRecord(const uint8_t bytes[kDataRecordSize]) {
    DataRecord record;
    record.inUse = bytes[0];
    record.speed = Get32(bytes + 1);
    return record;
}

const char* SyncRecordFault(const SyncRecord& record) {
    if (record.readWrite != 'R' && record.readWrite != 'W') return "test type";
    if (record.overlaySequential != 'O' && record.overlaySequential != 'S') return "I/O mode";
    if (record.recordSize < 1 || record.recordSize > 4096) return "record size";
    if (record.iterations < 1 || record.iterations > 1000) return "iteration count";
    const bool numbered = record.maxStation >= 0;
    if (record.maxStation < -1 || record.station < 0 || (numbered && record.station > record.maxStation)) {
        return "station count";
    }
    return nullptr;
}

void DamagedSyncFile(const char* what) {
    lastError = kInvalidArgument;
    Error("Sync file holds a bad %s", what);
}

void RefuseDamagedRecord(const SyncRecord& record) {
    const char* fault = SyncRecordFault(record);
    if (fault != nullptr) DamagedSyncFile(fault);
}

int32_t DataRecordOffset(int16_t station) {
    return kSyncRecordSize + kDataRecordSize * (static_cast<int32_t>(station) - 1);
}

int16_t ReadSyncRecordBytes(int16_t file, SyncRecord* record) {
    uint8_t bytes[kSyncRecordSize];
    int16_t count = FileRead(file, bytes, kSyncRecordSize);
    if (count == kSyncRecordSize) *record = DecodeSyncRecord(bytes);
    return count;
}

int16_t WriteSyncRecordBytes(int16_t file, const SyncRecord& record) {
    uint8_t bytes[kSyncRecordSize];
    EncodeSyncRecord(record, bytes);
    return FileWrite(file, bytes, kSyncRecordSize);
}

int16_t WriteDataRecordBytes(int16_t file, const DataRecord& record) {
    uint8_t bytes[kDataRecordSize];
    EncodeDataRecord(record, bytes);
    return FileWrite(file, bytes, kDataRecordSize);
}

namespace {

constexpr int16_t kNoSuchFile = 2;

// After the presence was taken again: a group started anew over this one
// while it was away holds no data record in use under this number (the file
// made shorter than it, or the record cleared), or hands out no number this
// high. What cannot be read (Samba refuses a read of the shared record while
// another client holds its lock) is not held against the station.
void RefuseLostMembership() {
    int16_t file = syncReader >= 0 ? syncReader : syncFile;
    int16_t errorBefore = lastError;
    uint8_t bytes[kDataRecordSize];
    int16_t moved = FileReadAt(file, DataRecordOffset(myStation), bytes, kDataRecordSize);
    bool gone = moved >= 0 && (moved < kDataRecordSize || DecodeDataRecord(bytes).inUse != 0xFF);
    uint8_t shared[kSyncRecordSize];
    if (FileReadAt(file, 0, shared, kSyncRecordSize) == kSyncRecordSize) {
        int16_t highest = DecodeSyncRecord(shared).maxStation;
        gone = gone || (highest >= 0 && highest < myStation);
    }
    lastError = errorBefore;
    if (!gone) return;
    lastError = kNoSuchFile;
    Error("Sync file no longer holds this station");
}

}  // namespace

void KeepPresence() {
    if (syncFile < 0 || myStation <= 0) return;
    int16_t errorBefore = lastError;
    int16_t result = FileKeepPresence(syncFile);
    if (result == -1) Error("Unable to open sync file");
    // Held elsewhere for the moment, or no answer: asked again next time.
    lastError = errorBefore;
    if (result == kPresenceRetaken) RefuseLostMembership();
}

int16_t LockRecord(int16_t file, int32_t length) { return WaitForRecordLock(file, length); }

int16_t UnlockRecord(int16_t file, int32_t length) { return FileUnlock(file, length); }

void TransactionSeek(const char* message) {
    if (FileSeek(syncFile, 0) != 0) Error("%s", message);
}

void TransactionLock() {
    if (LockRecord(syncFile, kSyncRecordSize) != 0) Error("Unable to lock sync record");
}

void TransactionUnlock() {
    if (UnlockRecord(syncFile, kSyncRecordSize) != 0) Error("Unable to unlock sync record");
}

namespace {

// The shared record as this transaction read it under the lock.
SyncRecord readUnderLock;

// Attempts at a transaction step whose lock the server keeps dropping.
constexpr int kLostLockRetries = 3;

bool SameRecord(const SyncRecord& a, const SyncRecord& b) {
    uint8_t left[kSyncRecordSize], right[kSyncRecordSize];
    EncodeSyncRecord(a, left);
    EncodeSyncRecord(b, right);
    return memcmp(left, right, kSyncRecordSize) == 0;
}

// The lock taken again after the server had dropped it with this station's
// link; the position is left at 0.
void RetakeLock() {
    TransactionSeek("Unable to seek on sync file");
    TransactionLock();
}

}  // namespace

// A station whose host was cut off past the server's timeout finds, once
// back, that the server has dropped its open and the lock with it, and the
// transfer of its transaction was not made. Nothing of the transaction has
// been written when its read meets that: it begins again, under the lock
// taken anew.
void TransactionRead(SyncRecord* record, const char* message) {
    for (int attempt = 0;; ++attempt) {
        if (ReadSyncRecordBytes(syncFile, record) == kSyncRecordSize) break;
        if (attempt == kLostLockRetries || !FileLockLost(syncFile)) Error("%s", message);
        RetakeLock();
    }
    RefuseDamagedRecord(*record);
    readUnderLock = *record;
}

// A write that meets the lost lock is made under the new lock if the record
// is still the one the transaction read, which its change was made from.
// Once another station has changed it, that change cannot be made again
// here, and the station ends, counted out of the group first.
void TransactionWrite(const SyncRecord& record) {
    for (int attempt = 0;; ++attempt) {
        if (WriteSyncRecordBytes(syncFile, record) == kSyncRecordSize) return;
        if (attempt == kLostLockRetries || !FileLockLost(syncFile)) Error("Unable to write sync record");
        const int16_t writeError = lastError;  // what the report names, whatever the leave meets
        RetakeLock();
        SyncRecord now;
        if (ReadSyncRecordBytes(syncFile, &now) != kSyncRecordSize || !SameRecord(now, readUnderLock)) {
            TransactionSeek("Unable to seek on sync file");
            TransactionUnlock();
            if (void (*leave)() = leaveBeforeEnd) {
                leaveBeforeEnd = nullptr;  // a leave that meets the same ends at once
                leave();
            }
            lastError = writeError;
            Error("Unable to write sync record");
        }
        TransactionSeek("Unable to seek on sync file");
    }
}
