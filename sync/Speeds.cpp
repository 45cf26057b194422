// The data records read and written outside joining and leaving. They are
// read without the lock: a station writes its own record only, and the sum
// is taken once the countdown has reached 0.
#include "sync/Speeds.h"

#include "control/FatalError.h"
#include "platform/Files.h"
#include "sync/SyncFile.h"

void PublishSpeed(int32_t speed) {
    dataRecord.speed = speed;
    if (FileSeek(syncFile, DataRecordOffset(myStation)) == -1) Error("Unable to seek to my data record");
    if (WriteDataRecordBytes(syncFile, dataRecord) != kDataRecordSize) Error("Unable to write data record");
}

double PublishedSpeedTotal() {
    double total = 0.0;
    for (int16_t x = 0; x < syncRecord.maxStation; ++x) {
        if (FileSeek(syncFile, DataRecordOffset(static_cast<int16_t>(x + 1))) == -1) {
            Error("Unable to seek to data record");
        }
        DataRecord record;
        if (ReadDataRecordBytes(syncFile, &record) != kDataRecordSize) Error("Unable to read data record");
        if (record.inUse != 0) total = record.speed / 100.0 + total;
    }
    return total;
}
