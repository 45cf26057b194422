// Records of the sync file and the lock on the shared record.
#include "sync/SyncFile.h"

#include "program/FatalError.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/Process.h"
#include "sync/LockWait.h"

int16_t syncFile = -1;
int16_t syncReader = -1;
SyncRecord syncRecord = kInitialSyncRecord;
DataRecord dataRecord = {0, 0};
int16_t myStation = 0;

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

int16_t ReadDataRecordBytes(int16_t file, DataRecord* record) {
    uint8_t bytes[kDataRecordSize];
    int16_t count = FileRead(file, bytes, kDataRecordSize);
    if (count == kDataRecordSize) *record = DecodeDataRecord(bytes);
    return count;
}

int16_t WriteDataRecordBytes(int16_t file, const DataRecord& record) {
    uint8_t bytes[kDataRecordSize];
    EncodeDataRecord(record, bytes);
    return FileWrite(file, bytes, kDataRecordSize);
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

void TransactionRead(SyncRecord* record, const char* message) {
    if (ReadSyncRecordBytes(syncFile, record) != kSyncRecordSize) Error("%s", message);
    RefuseDamagedRecord(*record);
}

void TransactionWrite(const SyncRecord& record) {
    if (WriteSyncRecordBytes(syncFile, record) != kSyncRecordSize) Error("Unable to write sync record");
}
