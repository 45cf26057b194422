// synctool: a station's sync-file side without its screen, driven line by
// line on standard input, for tests that put stations on other machines.
//
// It runs the station's own file services and transactions in its current
// directory. Each command line gets exactly one reply line, "ok ..." or
// "err N" (N the last-error number); a fatal error ends the process the way
// it ends a station (one line on standard error, exit status 255).
//
//   now                       monotonic clock, ms
//   excl NAME | shared NAME | test NAME   open; "ok HANDLE" or "err N"
//   close H | delete NAME     "ok" or "err N"
//   size NAME                 "ok BYTES" or "err -1" (absent)
//   put H TEXT                write TEXT at the handle's position
//   join                      SyncronizeInit: "ok STATION"
//   leave                     SyncronizeRestore, close and delete the file
//   read                      ReadSyncRecord: "ok STATION MAX RW OS SIZE ITER START"
//   start                     F1: start request published
//   publish RW OS SIZE ITER   parameters changed in the copy and published
//   locking 0|1               every refresh locks (1), as stations built
//                             before refreshes went without the lock do
//   setcount N                the countdown set to N in one locked write
//   dec N                     N times DecrementStartCount: "ok START"
//   speed S                   own data record with speed S, as after a run
//   record N                  data record N, unlocked: "ok INUSE SPEED"
//   bytes                     the whole sync file in hex
//   lock | unlock             the record lock: "ok BEGIN END" (the clock before
//                             the call and at its return) or "err N ELAPSED_MS"
//   idle SECONDS DECREMENTS   behave as an idle station: poll the clock every
//                             5 ms, refresh right after each change of its
//                             seconds, spread DECREMENTS decrements over the
//                             time; "ok R D", then the R refresh times and
//                             the D decrement times, microseconds
//   hammer SECONDS PERIOD_MS  a refresh or a decrement (alternating, from a
//                             random first) every PERIOD_MS; same reply
//   testrun RW OS SIZE ITER   a test run as a station makes it (after join),
//                             on its test file, created by the first one:
//                             "ok STATUS TRANSFERS BYTES ELAPSED_US SPEED DIRECT
//                             GATHERED" (SPEED as published, hundredths of
//                             KB/s; DIRECT 1 when the transfers were direct,
//                             GATHERED 1 when the client gathered them)
//   quit
//
// Whatever the status row shows, as it changes, comes as a line of its own
// between replies: "notice TEXT" (TEXT the row's words, empty when blank).
//
// An optional argument names the directory to work in.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "measure/TestRun.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/Process.h"
#include "platform/headless/Headless.h"
#include "program/FatalError.h"
#include "sync/LockWait.h"
#include "sync/LockedRefresh.h"
#include "sync/Membership.h"
#include "sync/SharedRecord.h"
#include "sync/SyncFile.h"

namespace {

int64_t joinedAtMs = 0;  // NowMs() when the last join returned

// One data record read whole at the current position; the count read.
int16_t ReadDataRecordBytes(int16_t file, DataRecord* record) {
    uint8_t bytes[kDataRecordSize];
    int16_t count = FileRead(file, bytes, kDataRecordSize);
    if (count == kDataRecordSize) *record = DecodeDataRecord(bytes);
    return count;
}

int64_t NowUs() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int64_t NowMs() { return NowUs() / 1000; }

std::mutex output;  // replies and notices, from the watch's thread too

void Reply(const std::string& line) {
    std::lock_guard<std::mutex> hold(output);
    std::cout << line << '\n' << std::flush;
}

// The status row's words, told once each time they change.
void TellStatusRow() {
    static std::string told;
    std::string row = HeadlessRow(18).substr(15);
    size_t first = row.find_first_not_of(' '), last = row.find_last_not_of(' ');
    std::string words = first == std::string::npos ? "" : row.substr(first, last - first + 1);
    if (words == told) return;
    told = words;
    Reply("notice " + words);
}

std::string Err() { return "err " + std::to_string(lastError); }

std::string HandleResult(int16_t handle) { return handle == -1 ? Err() : "ok " + std::to_string(handle); }

std::string RecordText(const SyncRecord& record) {
    std::ostringstream out;
    out << "ok " << record.station << ' ' << record.maxStation << ' ' << record.readWrite << ' '
        << record.overlaySequential << ' ' << record.recordSize << ' ' << record.iterations << ' '
        << record.startTest;
    return out.str();
}

void SeekStartOrDie() {
    if (FileSeek(syncFile, 0) != 0) {
        std::cerr << "synctool: seek failed, error " << lastError << '\n';
        exit(255);
    }
}

void SetCount(int16_t count) {
    SeekStartOrDie();
    if (LockRecord(syncFile, kSyncRecordSize) != 0) exit(255);
    SyncRecord record;
    if (ReadSyncRecordBytes(syncFile, &record) != kSyncRecordSize) exit(255);
    record.startTest = count;
    SeekStartOrDie();
    if (WriteSyncRecordBytes(syncFile, record) != kSyncRecordSize) exit(255);
    SeekStartOrDie();
    if (UnlockRecord(syncFile, kSyncRecordSize) != 0) exit(255);
    syncRecord = record;
}

// "ok R D", then the R refresh times and the D decrement times in us.
std::string Times(const std::vector<int64_t>& refreshes, const std::vector<int64_t>& decrements) {
    std::string line = "ok " + std::to_string(refreshes.size()) + " " + std::to_string(decrements.size());
    for (int64_t us : refreshes) line += " " + std::to_string(us);
    for (int64_t us : decrements) line += " " + std::to_string(us);
    return line;
}

int64_t Timed(void (*transaction)()) {
    int64_t begin = NowUs();
    transaction();
    return NowUs() - begin;
}

std::string Idle(int seconds, int decrements) {
    std::vector<int64_t> refreshes, done;
    DATETIME now;
    DosGetDateTime(&now);
    uint8_t lastSecond = now.seconds;
    int64_t begin = NowMs(), end = begin + int64_t{seconds} * 1000;
    while (NowMs() < end) {
        DosSleep(5);
        DosGetDateTime(&now);
        if (now.seconds == lastSecond) continue;
        lastSecond = now.seconds;
        refreshes.push_back(Timed(ReadSyncRecord));
        int64_t due = decrements * (NowMs() - begin) / (end - begin);
        if (static_cast<int64_t>(done.size()) < due) done.push_back(Timed(DecrementStartCount));
    }
    while (static_cast<int>(done.size()) < decrements) done.push_back(Timed(DecrementStartCount));
    return Times(refreshes, done);
}

std::string Hammer(int seconds, int periodMs) {
    std::vector<int64_t> refreshes, done;
    srand(static_cast<unsigned>(getpid()));
    bool decrement = rand() % 2 == 0;
    struct timespec next {};
    clock_gettime(CLOCK_MONOTONIC, &next);
    int64_t end = NowMs() + int64_t{seconds} * 1000;
    while (NowMs() < end) {
        next.tv_nsec += int64_t{periodMs} * 1000000;
        while (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        if (decrement) {
            done.push_back(Timed(DecrementStartCount));
        } else {
            refreshes.push_back(Timed(ReadSyncRecord));
        }
        decrement = !decrement;
    }
    return Times(refreshes, done);
}

std::string Bytes() {
    if (FileSeek(syncFile, 0) != 0) return Err();
    std::string hex = "ok";
    uint8_t buffer[512];
    for (;;) {
        int16_t count = FileRead(syncFile, buffer, sizeof buffer);
        if (count < 0) return Err();
        if (count == 0) break;
        char two[4];
        for (int i = 0; i < count; ++i) {
            snprintf(two, sizeof two, " %02X", buffer[i]);
            hex += two;
        }
    }
    return hex;
}

std::string TestRun(char readWrite, char overlaySequential, int recordSize, int iterations) {
    if (testFile < 0) {
        char name[16];
        snprintf(name, sizeof name, "VX$TEST.%03u", static_cast<unsigned>(myStation) & 0xFFFF);
        testFile = FileCreateTest(name);
        if (testFile < 0) return Err();
        memset(buffer, '*', sizeof buffer);
    }
    syncRecord.readWrite = readWrite;
    syncRecord.overlaySequential = overlaySequential;
    syncRecord.recordSize = static_cast<int16_t>(recordSize);
    syncRecord.iterations = static_cast<int16_t>(iterations);
    int16_t status = DoTest();
    return "ok " + std::to_string(status) + " " + std::to_string(r_iter) + " " + std::to_string(r_iototal) + " " +
           std::to_string(r_lastus - r_startus) + " " + std::to_string(dataRecord.speed) + " " +
           (r_direct ? "1" : "0") + " " + (r_gathered ? "1" : "0");
}

std::string Run(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "now") return "ok " + std::to_string(NowMs());
    if (command == "excl" || command == "shared" || command == "test") {
        std::string name;
        in >> name;
        if (command == "excl") return HandleResult(FileCreateExclusive(name.c_str()));
        if (command == "shared") return HandleResult(FileOpenShared(name.c_str()));
        return HandleResult(FileCreateTest(name.c_str()));
    }
    if (command == "close") {
        int handle = -1;
        in >> handle;
        return FileClose(static_cast<int16_t>(handle)) == 0 ? "ok" : Err();
    }
    if (command == "delete") {
        std::string name;
        in >> name;
        return FileDelete(name.c_str()) == 0 ? "ok" : Err();
    }
    if (command == "size") {
        std::string name;
        in >> name;
        struct stat info {};
        if (stat(name.c_str(), &info) != 0) return "err -1";
        return "ok " + std::to_string(info.st_size);
    }
    if (command == "put") {
        int handle = -1;
        std::string text;
        in >> handle >> text;
        int16_t count = FileWrite(static_cast<int16_t>(handle), text.data(), static_cast<uint16_t>(text.size()));
        return count == static_cast<int16_t>(text.size()) ? "ok" : Err();
    }
    if (command == "join") {
        SyncronizeInit();
        joinedAtMs = NowMs();
        return "ok " + std::to_string(myStation);
    }
    // When the last join came back, on the clock "now" reads: a bench that
    // reads many stations' replies one after another learns each one's time.
    if (command == "joined-at") return "ok " + std::to_string(joinedAtMs);
    if (command == "leave") {
        SyncronizeRestore();
        FileClose(syncFile);
        FileDelete(kSyncFileName);
        syncFile = -1;
        return "ok";
    }
    if (command == "read") {
        ReadSyncRecord();
        return RecordText(syncRecord);
    }
    if (command == "start") {
        syncRecord.startTest = -1;
        WriteSyncRecord();
        return RecordText(syncRecord);
    }
    if (command == "publish") {
        std::string readWrite, overlaySequential;
        int recordSize = 0, iterations = 0;
        in >> readWrite >> overlaySequential >> recordSize >> iterations;
        syncRecord.readWrite = readWrite.empty() ? '?' : readWrite[0];
        syncRecord.overlaySequential = overlaySequential.empty() ? '?' : overlaySequential[0];
        syncRecord.recordSize = static_cast<int16_t>(recordSize);
        syncRecord.iterations = static_cast<int16_t>(iterations);
        WriteSyncRecord();
        return RecordText(syncRecord);
    }
    if (command == "locking") {
        int on = 0;
        in >> on;
        lockEveryRefresh = on != 0;
        return "ok";
    }
    if (command == "setcount") {
        int count = 0;
        in >> count;
        SetCount(static_cast<int16_t>(count));
        return "ok";
    }
    if (command == "dec") {
        int count = 0;
        in >> count;
        for (int i = 0; i < count; ++i) DecrementStartCount();
        return "ok " + std::to_string(syncRecord.startTest);
    }
    // The rest of a decrement transaction whose lock "lock" took: its read,
    // its write and its unlock, as a station that was cut off while holding
    // the lock makes them once it is back; "held-read" makes the read alone,
    // "held-dec" then the rest without it.
    if (command == "held-read") {
        TransactionRead(&syncRecord, "Unable to read sync record");
        return "ok " + std::to_string(syncRecord.startTest);
    }
    if (command == "held-dec" || command == "held-dec-write") {
        if (command == "held-dec") TransactionRead(&syncRecord, "Unable to read sync record");
        if (syncRecord.startTest > 0) {
            syncRecord.startTest = static_cast<int16_t>(syncRecord.startTest - 1);
            TransactionSeek("Unable to seek on sync file");
            TransactionWrite(syncRecord);
        }
        TransactionSeek("Unable to seek on sync file");
        TransactionUnlock();
        return "ok " + std::to_string(syncRecord.startTest);
    }
    if (command == "speed") {
        long speed = 0;
        in >> speed;
        dataRecord = DataRecord{0xFF, static_cast<int32_t>(speed)};
        if (FileSeek(syncFile, DataRecordOffset(myStation)) == -1) return Err();
        if (WriteDataRecordBytes(syncFile, dataRecord) != kDataRecordSize) return Err();
        return "ok";
    }
    if (command == "record") {
        int station = 0;
        in >> station;
        DataRecord record{};
        if (FileSeek(syncFile, DataRecordOffset(static_cast<int16_t>(station))) == -1) return Err();
        if (ReadDataRecordBytes(syncFile, &record) != kDataRecordSize) return Err();
        return "ok " + std::to_string(record.inUse) + " " + std::to_string(record.speed);
    }
    if (command == "bytes") return Bytes();
    if (command == "lock" || command == "unlock") {
        if (FileSeek(syncFile, 0) != 0) return Err();
        int64_t begin = NowMs();
        int16_t result = command == "lock" ? LockRecord(syncFile, kSyncRecordSize) : UnlockRecord(syncFile, kSyncRecordSize);
        int64_t at = NowMs();
        if (result != 0) return Err() + " " + std::to_string(at - begin);
        return "ok " + std::to_string(begin) + " " + std::to_string(at);
    }
    if (command == "idle" || command == "hammer") {
        int seconds = 0, other = 0;
        in >> seconds >> other;
        return command == "idle" ? Idle(seconds, other) : Hammer(seconds, other);
    }
    if (command == "testrun") {
        char readWrite = 'W', overlaySequential = 'S';
        int recordSize = 0, iterations = 0;
        in >> readWrite >> overlaySequential >> recordSize >> iterations;
        return TestRun(readWrite, overlaySequential, recordSize, iterations);
    }
    return "err unknown command '" + command + "'";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && chdir(argv[1]) != 0) {
        std::cerr << "synctool: cannot enter " << argv[1] << '\n';
        return 2;
    }
    PlatformStart();
    HeadlessOnScreenChange(TellStatusRow);
    WatchServerStalls();
    std::string line;
    while (PendingTermination() == 0 && std::getline(std::cin, line)) {
        if (line == "quit") break;
        if (line.empty()) continue;
        Reply(Run(line));
    }
    // A termination signal ends the tool as it ends a station.
    if (PendingTermination() != 0) ExitOnTermination();
    return 0;
}
