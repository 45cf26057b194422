// The data records read and written outside joining and leaving. They are
// read without the lock: a station writes its own record only, and the sum
// is taken once the countdown has reached 0. Those reads go through the
// uncached reader the refresh uses: through the shared open, a client that
// revalidates its cache only when a lock is taken (NFSv4) kept answering
// from its page cache, and stations finishing at different moments summed
// 0 or the previous test's speed for the stations still running.
//
// The records lie back to back, so they are read in a few large reads rather
// than a seek and a read per station: the view of every station's figure
// reads them on demand, and at a few hundred stations one read per record
// would cost as many round trips to the server.
#include "sync/Speeds.h"

#include "platform/Files.h"
#include "platform/LastError.h"
#include "program/FatalError.h"
#include "sync/SyncFile.h"

namespace {
// Records per read: the file services move at most 32767 bytes at once.
constexpr int32_t kRecordsPerRead = 32760 / kDataRecordSize;

// False when there is no reader or its read fails; the shared open then
// reads, and reports what is wrong. The failure must not change the error
// number a later report shows.
bool ReadThroughReader(int32_t offset, uint8_t* bytes, uint16_t size) {
    if (syncReader < 0) return false;
    int16_t errorBefore = lastError;
    bool done = FileReadAt(syncReader, offset, bytes, size) == static_cast<int16_t>(size);
    lastError = errorBefore;
    return done;
}
}  // namespace

void PublishSpeed(int32_t speed) {
    dataRecord.speed = speed;
    if (FileSeek(syncFile, DataRecordOffset(myStation)) == -1) Error("Unable to seek to my data record");
    if (WriteDataRecordBytes(syncFile, dataRecord) != kDataRecordSize) Error("Unable to write data record");
}

std::vector<StationSpeed> PublishedSpeeds() {
    std::vector<StationSpeed> speeds;
    static uint8_t bytes[kRecordsPerRead * kDataRecordSize];
    for (int32_t first = 0; first < syncRecord.maxStation; first += kRecordsPerRead) {
        int32_t count = syncRecord.maxStation - first;
        if (count > kRecordsPerRead) count = kRecordsPerRead;
        int32_t offset = DataRecordOffset(static_cast<int16_t>(first + 1));
        uint16_t size = static_cast<uint16_t>(count * kDataRecordSize);
        if (!ReadThroughReader(offset, bytes, size)) {
            if (FileSeek(syncFile, offset) == -1) Error("Unable to seek to data record");
            int16_t read = FileRead(syncFile, bytes, size);
            if (read == -1) Error("Unable to read data record");
            // Fewer records than numbers handed out: a count the file does not hold.
            if (read != static_cast<int16_t>(size)) DamagedSyncFile("station count");
        }
        for (int32_t i = 0; i < count; ++i) {
            DataRecord record = DecodeDataRecord(bytes + i * kDataRecordSize);
            if (record.inUse == 0) continue;
            if (record.speed < 0) DamagedSyncFile("speed");
            speeds.push_back({static_cast<int16_t>(first + i + 1), record.speed});
        }
    }
    return speeds;
}

double SumOfSpeeds(const std::vector<StationSpeed>& speeds) {
    double total = 0.0;
    for (const StationSpeed& entry : speeds) total = entry.speed / 100.0 + total;
    return total;
}

double PublishedSpeedTotal() { return SumOfSpeeds(PublishedSpeeds()); }
