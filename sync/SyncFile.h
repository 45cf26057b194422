// The sync file "NET$TEST.SYN": its two record types, their byte layout, the
// lock on the shared record, and this station's copies of both records.
//
// Layout: the 12-byte shared record at offset 0, then one 5-byte data record
// per station number handed out, station n at 12 + 5 * (n - 1). Integers are
// little-endian two's complement. The file is written by other stations, so
// everything read from it is decoded byte by byte and used only as numbers.
#pragma once
#include <cstdint>

constexpr const char* kSyncFileName = "NET$TEST.SYN";
constexpr uint16_t kSyncRecordSize = 12;
constexpr uint16_t kDataRecordSize = 5;

#pragma pack(push, 1)
struct SyncRecord {
    int16_t station;         // stations taking part
    int16_t maxStation;      // highest number handed out; -1: all must leave
    char readWrite;          // 'R' read test, 'W' write test
    char overlaySequential;  // 'O' overlayed, 'S' sequential
    int16_t recordSize;      // bytes per transfer, 1-4096
    int16_t iterations;      // transfers per run, 1-1000
    int16_t startTest;       // start countdown; -1 only as a request in a local copy
};

struct DataRecord {
    uint8_t inUse;  // 0xFF while the station is in the group
    int32_t speed;  // last final speed, hundredths of KB/s
};
#pragma pack(pop)

static_assert(sizeof(SyncRecord) == kSyncRecordSize, "the shared record is 12 bytes on disk");
static_assert(sizeof(DataRecord) == kDataRecordSize, "a data record is 5 bytes on disk");

constexpr SyncRecord kInitialSyncRecord = {0, 0, 'W', 'O', 4096, 1, 0};

// The start stamp: the second of the day (0-86399) at whose beginning a
// test that has just been started begins at every station, written by the
// station where it was started, under the lock, before the start request
// itself. A station that learns of the start at any moment of any second
// takes its start second from there. Eight bytes just past the data record
// of the highest station number there can be: the second, then the same
// second with every bit of kStartStampCheck flipped, which damaged bytes
// are unlikely to repeat. A stamp from an earlier test names a second that
// has passed; a station built before stamps leaves the earlier one.
constexpr int32_t kStartStampOffset = 12 + 5 * 32767;
constexpr uint16_t kStartStampSize = 8;
constexpr uint32_t kStartStampCheck = 0x4E505453;
void EncodeStartStamp(int32_t second, uint8_t bytes[kStartStampSize]);
// The second, or -1 when the bytes are no stamp.
int32_t DecodeStartStamp(const uint8_t bytes[kStartStampSize]);

// The count of the group's lines in the results log as a test's countdown
// ended, written with the end by the station whose count-out ended it, so
// that the others need not each read the group's lines back: twelve bytes
// right after the start stamp, the start second of the run, the count, and
// the two with every bit of kCountStampCheck flipped in.
constexpr int32_t kCountStampOffset = kStartStampOffset + kStartStampSize;
constexpr uint16_t kCountStampSize = 12;
constexpr uint32_t kCountStampCheck = 0x4E50524C;
void EncodeCountStamp(int32_t second, int32_t count, uint8_t bytes[kCountStampSize]);
// The count, or -1 when the bytes are no stamp of the run begun at `second`.
int32_t DecodeCountStamp(const uint8_t bytes[kCountStampSize], int32_t second);

extern int16_t syncFile;        // this station's shared open of the sync file
extern int16_t syncReader;      // its uncached reader for refreshes without the lock; -1 when none
extern SyncRecord syncRecord;   // this station's copy of the shared record
extern DataRecord dataRecord;   // this station's own data record as last written
extern int16_t myStation;       // this station's number, from 1
// Counts this station out of the group: set once it has joined, for a
// transaction that must end the station after the server dropped its lock.
extern void (*leaveBeforeEnd)();
extern int32_t agreedStartSecond;  // the start second of the last start seen or made here; -1 none

void EncodeSyncRecord(const SyncRecord& record, uint8_t bytes[kSyncRecordSize]);
SyncRecord DecodeSyncRecord(const uint8_t bytes[kSyncRecordSize]);
void EncodeDataRecord(const DataRecord& record, uint8_t bytes[kDataRecordSize]);
DataRecord DecodeDataRecord(const uint8_t bytes[kDataRecordSize]);

// The part of a shared record read from the file that no station writes,
// named for the report ("record size", "station count"...), or nullptr when
// every field holds what a station can set: type R or W, mode O or S, size
// 1-4096, iterations 1-1000, a count of stations from 0 up to the highest
// number handed out, which is 0 or more (-1: all must leave). The countdown
// is not judged here: a damaged one ends at 0 at the next decrement.
const char* SyncRecordFault(const SyncRecord& record);
// Ends the program with the one report of a damaged sync file when `record`
// holds such a part; nothing is written into the file.
void RefuseDamagedRecord(const SyncRecord& record);
// The report of a damaged sync file that holds a bad `what`.
[[noreturn]] void DamagedSyncFile(const char* what);

// Offset of station n's data record, in 32-bit arithmetic: the shared record,
// then n - 1 data records.
int32_t DataRecordOffset(int16_t station);

// Reads a whole record at the current position; the count read (12 or 5 on
// success) or -1.
int16_t ReadSyncRecordBytes(int16_t file, SyncRecord* record);
int16_t WriteSyncRecordBytes(int16_t file, const SyncRecord& record);
int16_t WriteDataRecordBytes(int16_t file, const DataRecord& record);

// Steps of a transaction on syncFile's shared record. Each failure ends the
// program; where the routines word it differently the caller gives the
// message.
void TransactionSeek(const char* message);
void TransactionLock();
void TransactionUnlock();
void TransactionRead(SyncRecord* record, const char* message);
void TransactionWrite(const SyncRecord& record);

// Takes this station's presence on the sync file again where the file
// server lost it while the open stayed (FileKeepPresence), so that no
// station can take the file for a new group while this one is in it; no
// request to the server unless the client has reconnected. Called about
// once a second: by every refresh and, during a test run, with each live
// figure. Ends the program when the file no longer holds this station (it
// was made anew meanwhile); writes nothing.
void KeepPresence();

// The lock on `length` bytes from the current position, waited for as
// LockWait.h describes. 0 when locked.
int16_t LockRecord(int16_t file, int32_t length);
int16_t UnlockRecord(int16_t file, int32_t length);
