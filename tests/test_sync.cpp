// The sync file on real files in a fresh directory, with every station a
// real child process running the station's own join, leave and record
// transactions: the bytes on disk, the countdown, concurrent stations, the
// notices on standard output and the fatal reports on standard error.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console/Console.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/Process.h"
#include "platform/headless/Headless.h"
#include "sync/LockedRefresh.h"
#include "sync/Membership.h"
#include "sync/SharedRecord.h"
#include "sync/Speeds.h"
#include "sync/SyncFile.h"
#include "tests/support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

void PutFileBytes(const Bytes& bytes) {
    std::ofstream out(kSyncFileName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool SyncFileExists() {
    struct stat info {};
    return stat(kSyncFileName, &info) == 0;
}

// Any write to the file moves its modification time off this mark.
constexpr time_t kUntouched = 1000000000;

void MarkUntouched() {
    struct timespec times[2] = {{kUntouched, 0}, {kUntouched, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, kSyncFileName, times, 0), 0);
}

bool StillUntouched() {
    struct stat info {};
    return stat(kSyncFileName, &info) == 0 && info.st_mtim.tv_sec == kUntouched && info.st_mtim.tv_nsec == 0;
}

Bytes RecordBytes(const SyncRecord& record) {
    uint8_t bytes[kSyncRecordSize];
    EncodeSyncRecord(record, bytes);
    return Bytes(bytes, bytes + kSyncRecordSize);
}

// The shared record followed by data records; `inUse` lists them in order.
Bytes SyncFile(const SyncRecord& record, const std::vector<uint8_t>& inUse = {}) {
    Bytes bytes = RecordBytes(record);
    for (uint8_t flag : inUse) {
        uint8_t data[kDataRecordSize];
        EncodeDataRecord(DataRecord{flag, 0}, data);
        bytes.insert(bytes.end(), data, data + kDataRecordSize);
    }
    return bytes;
}

SyncRecord Group(int16_t station, int16_t maxStation, int16_t startTest = 0) {
    SyncRecord record = kInitialSyncRecord;
    record.station = station;
    record.maxStation = maxStation;
    record.startTest = startTest;
    return record;
}

SyncRecord RecordOnDisk() {
    Bytes bytes = FileBytes(kSyncFileName);
    EXPECT_GE(bytes.size(), kSyncRecordSize);
    bytes.resize(kSyncRecordSize);
    return DecodeSyncRecord(bytes.data());
}

std::string Hex(const Bytes& bytes) {
    std::string text;
    char byte[4];
    for (uint8_t b : bytes) {
        snprintf(byte, sizeof byte, "%02X ", b);
        text += byte;
    }
    return text;
}

// The sync file's records, `recordsLength` bytes of them: a start stamp
// behind them (a test was started) is checked and left out, the bytes
// between them and it all zero.
Bytes SyncFileRecords(size_t recordsLength) {
    Bytes bytes = FileBytes(kSyncFileName);
    if (bytes.size() != size_t{kStartStampOffset} + kStartStampSize || recordsLength > size_t{kStartStampOffset}) {
        return bytes;
    }
    if (DecodeStartStamp(bytes.data() + kStartStampOffset) < 0) return bytes;
    for (size_t at = recordsLength; at < size_t{kStartStampOffset}; ++at) {
        if (bytes[at] != 0) return bytes;
    }
    bytes.resize(recordsLength);
    return bytes;
}
#define EXPECT_FILE(expected) EXPECT_EQ(Hex(SyncFileRecords((expected).size())), Hex(expected))

// Where a station process tells of each of its sleeps, or -1.
int sleepTicks = -1;

// Sleeps the station does while it waits for others, shortened so that its
// once-a-second refreshes come every 20 ms, and each one told to the test.
void QuickSleep(uint32_t milliseconds) {
    if (sleepTicks >= 0 && write(sleepTicks, "s", 1) < 0) sleepTicks = -1;
    usleep(std::min<uint32_t>(milliseconds, 20) * 1000);
}

// What a station process tells the test after each step.
struct Report {
    int16_t myStation;
    uint8_t record[kSyncRecordSize];  // its copy of the shared record
};

struct Station {
    pid_t pid = -1;
    int command = -1;  // parent -> station
    int report = -1;   // station -> parent
    int output = -1;   // the station's standard output and error, when captured
    int ticks = -1;    // one byte per sleep, with quick sleeps
};

// A fresh directory per test as the current directory; every child is
// killed and reaped at the end.
class SyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);  // a station that died must fail the test, not end it
        scratch = EnterScratchDir("sync");
        ASSERT_FALSE(scratch.dir.empty());
    }

    void TearDown() override {
        KillChildren();
        for (int fd : parentFds) close(fd);
        LeaveScratchDir(scratch);
    }

    // Ends every child still running (only ours, by id) and reaps it.
    void KillChildren() {
        for (pid_t pid : children) {
            kill(pid, SIGKILL);
            WaitExit(pid);
        }
        children.clear();
    }

    // Waits for one child's end; see WaitExit.
    int Finish(pid_t pid, int timeoutMs = 30000) {
        children.erase(std::remove(children.begin(), children.end(), pid), children.end());
        return WaitExit(pid, timeoutMs);
    }

    // Forks a child that keeps only `keep` of the parent's descriptors, runs
    // `body` and ends with its result.
    pid_t Fork(const std::vector<int>& keep, const std::function<int()>& body) {
        fflush(stdout);
        fflush(stderr);
        pid_t pid = fork();
        if (pid == 0) {
            CloseInherited(keep);
            lastError = 0;
            _exit(body());
        }
        children.push_back(pid);
        return pid;
    }

    // Another station that takes the shared record's lock and keeps it until
    // it is killed; its pid once it holds the lock, -1 when it could not.
    pid_t HoldRecordLock() {
        int ready[2];
        if (Pipe(ready) != 0) return -1;
        pid_t holder = Fork({ready[1]}, [&] {
            int16_t handle = FileOpenShared(kSyncFileName);
            int16_t locked = handle >= 0 && FileSeek(handle, 0) == 0 ? FileTryLock(handle, kSyncRecordSize) : -1;
            WriteFull(ready[1], &locked, sizeof locked);
            pause();
            return 0;
        });
        CloseFd(ready[1]);
        int16_t locked = -1;
        bool reported = ReadFull(ready[0], &locked, sizeof locked) == sizeof locked;
        CloseFd(ready[0]);
        return reported && locked == 0 ? holder : -1;
    }

    int Pipe(int ends[2]) {
        int result = pipe(ends);
        parentFds.push_back(ends[0]);
        parentFds.push_back(ends[1]);
        return result;
    }

    // Closes one of the parent's pipe ends (once the child holds its copy).
    void CloseFd(int fd) {
        parentFds.erase(std::remove(parentFds.begin(), parentFds.end(), fd), parentFds.end());
        close(fd);
    }

    // A station process: runs `start` (the join, unless told otherwise),
    // reports, then runs one command per byte received and reports after
    // each; it ends when its command pipe ends.
    //   R refresh          F start request (F1)      P parameter change
    //   Q all quit         D count one station off   L leave, close, delete
    Station StartStation(bool capture = false, bool quickSleep = false,
                         const std::function<void()>& start = [] { SyncronizeInit(); }, std::vector<int> keep = {}) {
        int toStation[2], fromStation[2], output[2] = {-1, -1}, ticks[2] = {-1, -1};
        EXPECT_EQ(Pipe(toStation), 0);
        EXPECT_EQ(Pipe(fromStation), 0);
        if (capture) {
            EXPECT_EQ(Pipe(output), 0);
        }
        if (quickSleep) {
            EXPECT_EQ(Pipe(ticks), 0);
            fcntl(ticks[1], F_SETFL, O_NONBLOCK);  // a full pipe must never hold the station up
        }
        keep.insert(keep.end(), {toStation[0], fromStation[1], output[1], ticks[1]});
        Station station;
        station.pid = Fork(keep, [&] {
            if (capture) {
                dup2(output[1], 1);
                dup2(output[1], 2);
                close(output[1]);
            }
            if (quickSleep) {
                sleepTicks = ticks[1];
                HeadlessSetSleep(QuickSleep);
            }
            start();
            for (;;) {
                Report report{myStation, {}};
                EncodeSyncRecord(syncRecord, report.record);
                WriteFull(fromStation[1], &report, sizeof report);
                char command = 0;
                if (ReadFull(toStation[0], &command, 1, 600000) != 1) return 0;
                switch (command) {
                case 'R': ReadSyncRecord(); break;
                case 'F': syncRecord.startTest = -1; WriteSyncRecord(); break;
                case 'P': syncRecord.recordSize = 512; syncRecord.readWrite = 'R'; WriteSyncRecord(); break;
                case 'Q': syncRecord.maxStation = -1; WriteSyncRecord(); break;
                case 'D': DecrementStartCount(); break;
                case 'L':
                    SyncronizeRestore();
                    FileCloseAndDelete(syncFile, kSyncFileName);
                    break;
                }
            }
        });
        station.command = toStation[1];
        station.report = fromStation[0];
        station.output = output[0];
        station.ticks = ticks[0];
        CloseFd(toStation[0]);
        CloseFd(fromStation[1]);
        if (capture) CloseFd(output[1]);
        if (quickSleep) CloseFd(ticks[1]);
        return station;
    }

    // The station's report after its start or its last command; false when
    // it ended instead.
    static bool Await(const Station& station, Report* report) {
        return ReadFull(station.report, report, sizeof *report) == sizeof *report;
    }

    static Report Ask(const Station& station, char command) {
        WriteFull(station.command, &command, 1);
        Report report{-99, {}};
        EXPECT_TRUE(Await(station, &report)) << "station ended on command " << command;
        return report;
    }

    // Starts a station and returns its number once it has joined.
    int16_t Join(Station* station) {
        *station = StartStation();
        Report report{-99, {}};
        EXPECT_TRUE(Await(*station, &report)) << "station ended while joining";
        return report.myStation;
    }

    // Waits until the station has slept `count` more times: it has gone
    // round its wait that often.
    static void AwaitSleeps(const Station& station, size_t count) {
        std::vector<char> ticks(count);
        ASSERT_EQ(ReadFull(station.ticks, ticks.data(), count), count) << "the station stopped waiting";
    }

    static SyncRecord Copy(const Report& report) { return DecodeSyncRecord(report.record); }

    // A process that only holds an open of the sync file: a shared one, so
    // that the file counts as in use by a group, unless told otherwise.
    pid_t HoldOpen(int16_t (*openFile)(const char*) = FileOpenShared) {
        int ready[2];
        EXPECT_EQ(Pipe(ready), 0);
        pid_t pid = Fork({ready[1]}, [&] {
            int16_t handle = openFile(kSyncFileName);
            WriteFull(ready[1], &handle, sizeof handle);
            pause();
            return 0;
        });
        CloseFd(ready[1]);
        int16_t handle = -1;
        EXPECT_EQ(ReadFull(ready[0], &handle, sizeof handle), sizeof handle);
        EXPECT_GE(handle, 3);
        return pid;
    }

    // Runs `body` in a child with standard output and error captured; the
    // text and the exit status come back.
    std::string RunCaptured(const std::function<void()>& body, int* status, int timeoutMs = 30000) {
        int output[2];
        EXPECT_EQ(Pipe(output), 0);
        pid_t pid = Fork({output[1]}, [&] {
            dup2(output[1], 1);
            dup2(output[1], 2);
            close(output[1]);
            body();
            return 0;
        });
        CloseFd(output[1]);
        std::string text = ReadToEnd(output[0], timeoutMs);
        *status = Finish(pid, timeoutMs);
        return text;
    }

    ScratchDir scratch;
    std::vector<pid_t> children;
    std::vector<int> parentFds;
};

// ---------------------------------------------------------------------------
// Record layout

TEST(SyncRecords, LittleEndianLayout) {
    EXPECT_EQ(Hex(RecordBytes(kInitialSyncRecord)), Hex({0x00, 0x00, 0x00, 0x00, 0x57, 0x4F, 0x00, 0x10, 0x01, 0x00, 0x00, 0x00}));
    SyncRecord record{0x0102, -1, 'R', 'S', 1, 1000, -2};
    Bytes bytes = RecordBytes(record);
    EXPECT_EQ(Hex(bytes), Hex({0x02, 0x01, 0xFF, 0xFF, 0x52, 0x53, 0x01, 0x00, 0xE8, 0x03, 0xFE, 0xFF}));
    EXPECT_EQ(RecordBytes(DecodeSyncRecord(bytes.data())), bytes);

    struct DataCase {
        DataRecord record;
        Bytes bytes;
    };
    const DataCase cases[] = {
        {{0xFF, 12345}, {0xFF, 0x39, 0x30, 0x00, 0x00}},  // 123.45 KB/s
        {{0x00, 0}, {0x00, 0x00, 0x00, 0x00, 0x00}},
        {{0xFF, -1}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{0x01, 0x12345678}, {0x01, 0x78, 0x56, 0x34, 0x12}},
    };
    for (const DataCase& c : cases) {
        uint8_t data[kDataRecordSize];
        EncodeDataRecord(c.record, data);
        EXPECT_EQ(Hex(Bytes(data, data + kDataRecordSize)), Hex(c.bytes));
        DataRecord decoded = DecodeDataRecord(c.bytes.data());
        EXPECT_EQ(decoded.inUse, c.record.inUse);
        EXPECT_EQ(int32_t{decoded.speed}, int32_t{c.record.speed});  // by value: packed fields may be misaligned
    }

    EXPECT_EQ(DataRecordOffset(1), 12);
    EXPECT_EQ(DataRecordOffset(2), 17);
    EXPECT_EQ(DataRecordOffset(32767), 12 + 5 * 32766);  // no 16-bit wrap
}

// ---------------------------------------------------------------------------
// Join and leave, byte by byte

TEST_F(SyncTest, FirstAndSecondStationThenTheFirstLeaves) {
    Station first, second;
    EXPECT_EQ(Join(&first), 1);
    EXPECT_FILE(Bytes({0x01, 0x00, 0x01, 0x00, 0x57, 0x4F, 0x00, 0x10, 0x01, 0x00, 0x00, 0x00,
                       0xFF, 0x00, 0x00, 0x00, 0x00}));

    EXPECT_EQ(Join(&second), 2);
    EXPECT_FILE(Bytes({0x02, 0x00, 0x02, 0x00, 0x57, 0x4F, 0x00, 0x10, 0x01, 0x00, 0x00, 0x00,
                       0xFF, 0x00, 0x00, 0x00, 0x00,
                       0xFF, 0x00, 0x00, 0x00, 0x00}));

    Report left = Ask(first, 'L');
    EXPECT_EQ(Copy(left).station, 1);
    EXPECT_FILE(Bytes({0x01, 0x00, 0x02, 0x00, 0x57, 0x4F, 0x00, 0x10, 0x01, 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x00, 0x00, 0x00,
                       0xFF, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(SyncTest, NumbersAreNeverReusedAndTheLastToLeaveRemovesTheFile) {
    Station a, b, c, d;
    EXPECT_EQ(Join(&a), 1);
    EXPECT_EQ(Join(&b), 2);
    EXPECT_EQ(Join(&c), 3);
    Ask(b, 'L');
    EXPECT_EQ(Join(&d), 4);
    EXPECT_FILE(SyncFile(Group(3, 4), {0xFF, 0x00, 0xFF, 0xFF}));

    for (Station* station : {&a, &c, &d}) Ask(*station, 'L');
    EXPECT_FALSE(SyncFileExists());
}

// Stations that start together while a group exists all get their own
// number, and the counts add up.
TEST_F(SyncTest, SimultaneousJoinsTakeDistinctNumbers) {
    constexpr int kStations = 12;
    PutFileBytes(SyncFile(Group(0, 0)));
    HoldOpen();
    int go[2];
    ASSERT_EQ(Pipe(go), 0);
    std::vector<Station> stations;
    for (int i = 0; i < kStations; ++i) {
        stations.push_back(StartStation(false, false, [&] {
            char byte;
            ReadFull(go[0], &byte, 1);
            SyncronizeInit();
        }, {go[0]}));
    }
    CloseFd(go[1]);  // every station starts its join now
    std::vector<int16_t> numbers;
    for (const Station& station : stations) {
        Report report{-99, {}};
        ASSERT_TRUE(Await(station, &report));
        numbers.push_back(report.myStation);
    }
    std::sort(numbers.begin(), numbers.end());
    for (int i = 0; i < kStations; ++i) EXPECT_EQ(numbers[i], i + 1);
    EXPECT_FILE(SyncFile(Group(kStations, kStations), std::vector<uint8_t>(kStations, 0xFF)));
}

TEST_F(SyncTest, FileLeftBehindIsReinitialised) {
    struct Leftover {
        const char* name;
        Bytes bytes;
    };
    SyncRecord running = Group(3, 7, 2);
    running.recordSize = 100;
    const Leftover leftovers[] = {
        {"an earlier group, mid-test", SyncFile(running, {0xFF, 0xFF, 0, 0xFF, 0, 0, 0xFF})},
        {"an earlier group told to quit", SyncFile(Group(2, -1), {0xFF, 0xFF})},
        {"an empty file", {}},
        {"a short damaged file", {0x12, 0x34, 0x56}},
    };
    for (const Leftover& leftover : leftovers) {
        SCOPED_TRACE(leftover.name);
        PutFileBytes(leftover.bytes);
        Station station;
        EXPECT_EQ(Join(&station), 1);
        EXPECT_FILE(SyncFile(Group(1, 1), {0xFF}));
        Ask(station, 'L');
        EXPECT_FALSE(SyncFileExists());
    }
}

// ---------------------------------------------------------------------------
// The countdown and the publication of the shared record

enum class Action { StartRequest, ParameterChange, AllQuit, Decrement, Leave };

struct CountdownCase {
    const char* name;
    int16_t stations;   // the file's station count; three data records in use
    int16_t countdown;  // the file's startTest
    Action action;      // by station 1, right after a refresh
    SyncRecord expected;
    bool written;
    int16_t localCountdown;  // startTest of the acting station's copy afterwards
};

SyncRecord With(SyncRecord record, const std::function<void(SyncRecord&)>& change) {
    change(record);
    return record;
}

TEST_F(SyncTest, CountdownStateTable) {
    auto changed = [](SyncRecord& r) { r.recordSize = 512; r.readWrite = 'R'; };
    const CountdownCase cases[] = {
        {"F1 with three stations", 3, 0, Action::StartRequest, Group(3, 3, 3), true, 3},
        {"F1 while a test runs", 3, 2, Action::StartRequest, Group(3, 3, 2), false, -1},
        {"parameter change while idle", 3, 0, Action::ParameterChange, With(Group(3, 3, 0), changed), true, 0},
        {"parameter change while a test runs", 3, 2, Action::ParameterChange, Group(3, 3, 2), false, 2},
        {"all quit while idle", 3, 0, Action::AllQuit, Group(3, -1, 0), true, 0},
        {"all quit while a test runs", 3, 2, Action::AllQuit, Group(3, 3, 2), false, 2},
        {"decrement at 3", 3, 3, Action::Decrement, Group(3, 3, 2), true, 2},
        {"decrement at 1", 3, 1, Action::Decrement, Group(3, 3, 0), true, 0},
        {"decrement at 0", 3, 0, Action::Decrement, Group(3, 3, 0), false, 0},
        {"leave during a countdown of 3", 3, 3, Action::Leave, Group(2, 3, 2), true, 2},
        {"leave while idle", 3, 0, Action::Leave, Group(2, 3, 0), true, 0},
        // Damaged counts end at 0 instead of running away.
        {"decrement at -5", 3, -5, Action::Decrement, Group(3, 3, 0), true, 0},
        {"leave at -5", 3, -5, Action::Leave, Group(2, 3, 0), true, 0},
    };
    for (const CountdownCase& c : cases) {
        SCOPED_TRACE(c.name);
        PutFileBytes(SyncFile(Group(c.stations, 3, c.countdown), {0xFF, 0xFF, 0xFF}));
        MarkUntouched();
        Action action = c.action;
        int status = -1;
        std::string output = RunCaptured([action] {
            syncFile = FileOpenShared(kSyncFileName);
            myStation = 1;
            ReadSyncRecord();
            switch (action) {
            case Action::StartRequest: syncRecord.startTest = -1; WriteSyncRecord(); break;
            case Action::ParameterChange: syncRecord.recordSize = 512; syncRecord.readWrite = 'R'; WriteSyncRecord(); break;
            case Action::AllQuit: syncRecord.maxStation = -1; WriteSyncRecord(); break;
            case Action::Decrement: DecrementStartCount(); break;
            case Action::Leave: SyncronizeRestore(); break;
            }
            printf("%d", syncRecord.startTest);
            fflush(stdout);
        }, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(output, std::to_string(c.localCountdown));
        Bytes expected = SyncFile(c.expected, {c.action == Action::Leave ? uint8_t{0} : uint8_t{0xFF}, 0xFF, 0xFF});
        EXPECT_FILE(expected);
        EXPECT_EQ(StillUntouched(), !c.written);
    }
}

// The station where a test is started stamps the sync file with the second
// the group starts at, two after its own; any station reads it back while
// it lies ahead. A stamp that has passed (an earlier test's) or damaged
// bytes name no start.
TEST_F(SyncTest, StartStampNamesTheStartSecondWhileItLiesAhead) {
    int status = -1;
    std::string output = RunCaptured(
        [] {
            SyncronizeInit();
            DATETIME now;
            DosGetDateTime(&now);
            const int32_t second = (now.hours * 60 + now.minutes) * 60 + now.seconds;
            syncRecord.startTest = -1;
            WriteSyncRecord();
            const int32_t agreed = agreedStartSecond;
            printf("ahead %d;", (agreed - second + 86400) % 86400);
            printf(" read %d;", ReadStartStamp(second) == agreed);
            printf(" passed %d;", ReadStartStamp((agreed + 1) % 86400));
            uint8_t damaged[kStartStampSize];
            EncodeStartStamp(agreed, damaged);
            damaged[5] ^= 0x10;
            FileWriteAt(syncFile, kStartStampOffset, damaged, kStartStampSize);
            printf(" damaged %d;", ReadStartStamp(second));
            // A second request while the test runs is not published: no stamp.
            EncodeStartStamp(agreed, damaged);
            FileWriteAt(syncFile, kStartStampOffset, damaged, kStartStampSize);
            agreedStartSecond = -1;
            syncRecord.startTest = -1;
            WriteSyncRecord();
            printf(" again %d", agreedStartSecond);
            fflush(stdout);
        },
        &status);
    EXPECT_EQ(status, 0) << output;
    // The second may have ended between the clock sample and the stamp.
    EXPECT_TRUE(output == "ahead 2; read 1; passed -1; damaged -1; again -1" ||
                output == "ahead 1; read 1; passed -1; damaged -1; again -1")
        << output;
    EXPECT_EQ(RecordOnDisk().startTest, 1);
}

// Three stations press F1 at the same moment, again and again: each time one
// countdown of 3, set by the first write; the others find it running.
TEST_F(SyncTest, SimultaneousStartRequestsGiveOneCountdown) {
    Station stations[3];
    for (Station& station : stations) Join(&station);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const Station& station : stations) WriteFull(station.command, "F", 1);
        int winners = 0;
        for (const Station& station : stations) {
            Report report{-99, {}};
            ASSERT_TRUE(Await(station, &report));
            int16_t local = Copy(report).startTest;
            EXPECT_TRUE(local == 3 || local == -1) << local;
            winners += local == 3;
        }
        EXPECT_EQ(winners, 1);
        EXPECT_EQ(RecordOnDisk().startTest, 3);
        for (const Station& station : stations) Ask(station, 'D');
        EXPECT_EQ(RecordOnDisk().startTest, 0);
    }
}

TEST_F(SyncTest, ConcurrentDecrementsAreNeverLost) {
    constexpr int kProcesses = 16;
    constexpr int kEach = 200;
    constexpr int16_t kStart = 5000;
    PutFileBytes(SyncFile(Group(1, 1, kStart), {0xFF}));
    int go[2];
    ASSERT_EQ(Pipe(go), 0);
    std::vector<pid_t> pids;
    int64_t start = NowMs();
    for (int i = 0; i < kProcesses; ++i) {
        pids.push_back(Fork({go[0]}, [&] {
            syncFile = FileOpenShared(kSyncFileName);
            if (syncFile < 0) return 1;
            char byte;
            ReadFull(go[0], &byte, 1);
            for (int n = 0; n < kEach; ++n) DecrementStartCount();
            return 0;
        }));
    }
    CloseFd(go[1]);
    for (pid_t pid : pids) EXPECT_EQ(Finish(pid, 60000), 0);
    printf("%d decrements in %lld ms\n", kProcesses * kEach, static_cast<long long>(NowMs() - start));
    EXPECT_EQ(RecordOnDisk().startTest, kStart - kProcesses * kEach);
}

// A station's write publishes its one change; joins and leaves that another
// station committed after its refresh stay, and a start request counts the
// group as it is at the write.
TEST_F(SyncTest, WriteKeepsJoinsAndLeavesMadeSinceTheRefresh) {
    enum class Between { Join, Leave };
    struct Case {
        const char* name;
        Between between;
        char change;
        SyncRecord expected;
    };
    auto changed = [](SyncRecord& r) { r.recordSize = 512; r.readWrite = 'R'; };
    const Case cases[] = {
        {"join, then a parameter change", Between::Join, 'P', With(Group(3, 3), changed)},
        {"join, then F1", Between::Join, 'F', Group(3, 3, 3)},
        {"join, then all quit", Between::Join, 'Q', Group(3, -1)},
        {"leave, then a parameter change", Between::Leave, 'P', With(Group(1, 2), changed)},
        {"leave, then F1", Between::Leave, 'F', Group(1, 2, 1)},
        {"leave, then all quit", Between::Leave, 'Q', Group(1, -1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station a, b, newcomer;
        ASSERT_EQ(Join(&a), 1);
        ASSERT_EQ(Join(&b), 2);
        EXPECT_EQ(Copy(Ask(a, 'R')).station, 2);
        if (c.between == Between::Join) {
            ASSERT_EQ(Join(&newcomer), 3);
        } else {
            Ask(b, 'L');
        }
        Ask(a, c.change);
        EXPECT_EQ(Hex(RecordBytes(RecordOnDisk())), Hex(RecordBytes(c.expected)));
        KillChildren();
        unlink(kSyncFileName);
    }
}

// ---------------------------------------------------------------------------
// Refreshes without the lock

// Stations that refresh without the lock and stations that lock for every
// refresh, in one group: each sees every change the others make, and the
// file holds exactly what the locked transactions wrote.
TEST_F(SyncTest, MixedGroupSeesEveryChange) {
    auto locking = [] {
        lockEveryRefresh = true;
        SyncronizeInit();
    };
    Station a, b, c;
    ASSERT_EQ(Join(&a), 1);
    b = StartStation(false, false, locking);
    Report joined{-99, {}};
    ASSERT_TRUE(Await(b, &joined));
    ASSERT_EQ(joined.myStation, 2);
    ASSERT_EQ(Join(&c), 3);
    auto changed = [](SyncRecord& r) { r.recordSize = 512; r.readWrite = 'R'; };
    struct Step {
        const char* name;
        const Station* by;
        char command;
        SyncRecord expected;
    };
    const Step steps[] = {
        {"a parameter change at a locking station", &b, 'P', With(Group(3, 3), changed)},
        {"F1 at a station that does not lock", &a, 'F', With(Group(3, 3, 3), changed)},
        {"one run ends", &b, 'D', With(Group(3, 3, 2), changed)},
        {"another", &c, 'D', With(Group(3, 3, 1), changed)},
        {"the last", &a, 'D', With(Group(3, 3, 0), changed)},
        {"all quit from a locking station", &b, 'Q', With(Group(3, -1), changed)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        Ask(*step.by, step.command);
        EXPECT_FILE(SyncFile(step.expected, {0xFF, 0xFF, 0xFF}));
        for (const Station* station : {&a, &b, &c}) {
            EXPECT_EQ(Hex(RecordBytes(Copy(Ask(*station, 'R')))), Hex(RecordBytes(step.expected)));
        }
    }
}

// A refresh while another station holds the lock reads the record at once,
// including what that station wrote before letting go. (A locked refresh
// would wait the lock's nine seconds and end the station.)
TEST_F(SyncTest, RefreshDoesNotWaitForTheLock) {
    Station a;
    ASSERT_EQ(Join(&a), 1);
    int held[2];
    ASSERT_EQ(Pipe(held), 0);
    pid_t holder = Fork({held[1]}, [&] {
        syncFile = FileOpenShared(kSyncFileName);
        if (syncFile < 0 || FileSeek(syncFile, 0) != 0 || LockRecord(syncFile, kSyncRecordSize) != 0) return 1;
        if (WriteSyncRecordBytes(syncFile, Group(1, 1, 1)) != kSyncRecordSize) return 1;
        WriteFull(held[1], "h", 1);
        pause();
        return 0;
    });
    CloseFd(held[1]);
    char byte = 0;
    ASSERT_EQ(ReadFull(held[0], &byte, 1), 1u) << "the other station did not take the lock";
    int64_t before = NowMs();
    EXPECT_EQ(Hex(RecordBytes(Copy(Ask(a, 'R')))), Hex(RecordBytes(Group(1, 1, 1))));
    printf("refresh under another station's lock: %lld ms\n", static_cast<long long>(NowMs() - before));
    kill(holder, SIGKILL);
    Finish(holder);
}

// Another station rewrites the record as fast as it can, each time under the
// lock, alternating two records; every refresh takes one of the two, never
// anything else.
TEST_F(SyncTest, RefreshTakesOnlyRecordsWrittenWhole) {
    Station a;
    ASSERT_EQ(Join(&a), 1);
    const SyncRecord records[2] = {With(Group(1, 1), [](SyncRecord& r) { r.recordSize = 4096; r.iterations = 1000; }),
                                   With(Group(1, 1), [](SyncRecord& r) {
                                       r.readWrite = 'R';
                                       r.overlaySequential = 'S';
                                       r.recordSize = 1;
                                       r.iterations = 1;
                                   })};
    pid_t writer = Fork({}, [&] {
        syncFile = FileOpenShared(kSyncFileName);
        if (syncFile < 0) return 1;
        for (int n = 0;; ++n) {
            if (FileSeek(syncFile, 0) != 0 || LockRecord(syncFile, kSyncRecordSize) != 0) return 1;
            if (WriteSyncRecordBytes(syncFile, records[n % 2]) != kSyncRecordSize) return 1;
            if (FileSeek(syncFile, 0) != 0 || UnlockRecord(syncFile, kSyncRecordSize) != 0) return 1;
        }
    });
    const std::string whole[2] = {Hex(RecordBytes(records[0])), Hex(RecordBytes(records[1]))};
    int seen[2] = {0, 0};
    for (int i = 0; i < 5000; ++i) {
        std::string taken = Hex(RecordBytes(Copy(Ask(a, 'R'))));
        if (taken == whole[0] || taken == Hex(RecordBytes(Group(1, 1)))) {
            ++seen[0];
        } else if (taken == whole[1]) {
            ++seen[1];
        } else {
            ADD_FAILURE() << "refresh " << i << " took " << taken;
            break;
        }
    }
    kill(writer, SIGKILL);
    Finish(writer);
    printf("refreshes that took each record: %d, %d\n", seen[0], seen[1]);
}

// Each join opens a reader for the refreshes and each leave closes it: after
// many more joins and leaves than there are handles, all are free.
TEST_F(SyncTest, JoiningAndLeavingAgainLeavesNoHandleOpen) {
    int status = -1;
    std::string output = RunCaptured(
        [] {
            for (int round = 0; round < 2 * kMaxHandles; ++round) {
                SyncronizeInit();
                ReadSyncRecord();
                SyncronizeRestore();
                FileCloseAndDelete(syncFile, kSyncFileName);
            }
            // Every handle but the standard streams is free again.
            for (int16_t n = 3; n < kMaxHandles; ++n) {
                if (FileCreateTest(("VX$TEST." + std::to_string(n)).c_str()) == -1) {
                    fprintf(stderr, "handle %d taken\n", n);
                    _exit(1);
                }
            }
        },
        &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_FALSE(SyncFileExists());
}

// ---------------------------------------------------------------------------
// Stations that must wait to join

TEST_F(SyncTest, LateComerWaitsForTheRunningTest) {
    Station a, b;
    Join(&a);
    Join(&b);
    ASSERT_EQ(Copy(Ask(a, 'F')).startTest, 2);

    Station late = StartStation(true, true);
    std::string output;
    ReadUntil(late.output, output, [](const std::string& text) { return text.find('\n') != std::string::npos; });
    EXPECT_EQ(output, "A test is in progress -- Must wait to start!\n");
    AwaitSleeps(late, 5);
    // While it waits it counts in the group, with its data record in use,
    // but not in the countdown.
    EXPECT_FILE(SyncFile(Group(3, 3, 2), {0xFF, 0xFF, 0xFF}));

    Ask(a, 'D');
    Ask(b, 'D');
    Report joined{-99, {}};
    ASSERT_TRUE(Await(late, &joined));
    EXPECT_EQ(joined.myStation, 3);
    EXPECT_EQ(Copy(joined).startTest, 0);
    CloseFd(late.command);
    EXPECT_EQ(Finish(late.pid), 0);
    output += ReadToEnd(late.output);
    EXPECT_EQ(output, "A test is in progress -- Must wait to start!\n") << "the notice comes once";
}

TEST_F(SyncTest, JoinDuringAllQuitWaitsForANewGroup) {
    Station a, b;
    Join(&a);
    Join(&b);
    Ask(a, 'Q');
    Bytes leaving = FileBytes(kSyncFileName);
    ASSERT_EQ(DecodeSyncRecord(leaving.data()).maxStation, -1);
    MarkUntouched();

    Station newcomer = StartStation(true, true);
    std::string output;
    ReadUntil(newcomer.output, output, [](const std::string& text) { return text.find('\n') != std::string::npos; });
    ASSERT_NE(output.find("wait"), std::string::npos) << output;
    AwaitSleeps(newcomer, 5);
    EXPECT_FILE(leaving);
    EXPECT_TRUE(StillUntouched()) << "a station joining a leaving group writes nothing";

    Ask(a, 'L');
    Ask(b, 'L');
    Report joined{-99, {}};
    ASSERT_TRUE(Await(newcomer, &joined));
    EXPECT_EQ(joined.myStation, 1);
    EXPECT_FILE(SyncFile(Group(1, 1), {0xFF}));
    CloseFd(newcomer.command);
    EXPECT_EQ(Finish(newcomer.pid), 0);
    output += ReadToEnd(newcomer.output);
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << "one notice: " << output;
}

// The count-out that ends a countdown writes the count its station gives
// with the end, for the run's start second; earlier count-outs write none,
// and a station of another run (or none) finds none.
TEST_F(SyncTest, TheCountOutThatEndsTheCountdownWritesTheCount) {
    auto start = [] {
        SyncronizeInit();
        agreedStartSecond = 4321;
        countAtCountdownEnd = [] { return int32_t{myStation * 10}; };
    };
    Report report{-99, {}};
    Station a = StartStation(false, false, start);
    ASSERT_TRUE(Await(a, &report));
    Station b = StartStation(false, false, start);
    ASSERT_TRUE(Await(b, &report));
    // The second the stamp names, and the count for it; -2 when there is none.
    int32_t second = -1;
    auto stamped = [&] {
        Bytes bytes = FileBytes(kSyncFileName);
        if (bytes.size() < static_cast<size_t>(kCountStampOffset + kCountStampSize)) return -2;
        const uint8_t* at = bytes.data() + kCountStampOffset;
        second = static_cast<int32_t>(at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24);
        return DecodeCountStamp(at, second);
    };
    Ask(b, 'F');  // b now holds the start second of its start stamp; a keeps 4321
    Ask(b, 'D');
    EXPECT_EQ(stamped(), -2) << "no count before the end";
    Ask(a, 'D');
    EXPECT_EQ(stamped(), 10) << "the station that ended the countdown counts";
    EXPECT_EQ(second, 4321);
    EXPECT_EQ(DecodeSyncRecord(FileBytes(kSyncFileName).data()).startTest, 0);
    Ask(b, 'D');
    EXPECT_EQ(stamped(), 10) << "a decrement with the countdown at 0 writes nothing";

    agreedStartSecond = 4321;
    syncFile = FileOpenShared(kSyncFileName);
    ASSERT_GE(syncFile, 0);
    EXPECT_EQ(ReadCountAtCountdownEnd(), 10);
    agreedStartSecond = 4322;
    EXPECT_EQ(ReadCountAtCountdownEnd(), -1) << "another run's count";
    agreedStartSecond = -1;
    EXPECT_EQ(ReadCountAtCountdownEnd(), -1);
    FileClose(syncFile);
    syncFile = -1;
    Ask(a, 'L');
    Ask(b, 'L');
}

// Once the all-quit mark is in the file, a leaving station clears its own
// data record and touches neither the shared record nor its lock; without
// the mark (or while a countdown runs beside it) it leaves under the lock.
TEST_F(SyncTest, LeavingAGroupMarkedToQuitTakesNoLock) {
    Station a, b, c;
    Join(&a);
    Join(&b);
    Join(&c);
    Ask(a, 'Q');
    pid_t holder = HoldRecordLock();
    ASSERT_GT(holder, 0);
    int64_t before = NowMs();
    Ask(b, 'L');
    EXPECT_LT(NowMs() - before, 5000) << "the leave waited for the lock";
    EXPECT_FILE(SyncFile(Group(3, -1), {0xFF, 0x00, 0xFF}));
    kill(holder, SIGKILL);
    Finish(holder);
    Ask(a, 'L');
    Ask(c, 'L');
    EXPECT_FALSE(SyncFileExists());

    Station d, e;
    Join(&d);
    Join(&e);
    Ask(d, 'F');
    Ask(d, 'Q');  // refused while the countdown runs: the local copy alone holds -1
    Ask(e, 'L');
    EXPECT_FILE(SyncFile(Group(1, 2, 1), {0xFF, 0x00}));
}

// A start made from a copy read before another station marked the group to
// leave starts nothing: the stations that have read the mark leave without
// counting themselves out, and a countdown would wait for them for good.
TEST_F(SyncTest, StartMetByTheLeaveMarkStartsNothing) {
    Station a, b, c;
    Join(&a);
    Join(&b);
    Join(&c);
    Ask(b, 'Q');
    Ask(c, 'R');
    Ask(c, 'L');
    Report report = Ask(a, 'F');
    SyncRecord copy = DecodeSyncRecord(report.record);
    EXPECT_EQ(copy.maxStation, -1);
    EXPECT_EQ(copy.startTest, 0);
    EXPECT_FILE(SyncFile(Group(3, -1), {0xFF, 0xFF, 0x00}));
    Ask(a, 'L');
    Ask(b, 'L');
    EXPECT_FALSE(SyncFileExists());
}

// ---------------------------------------------------------------------------
// Damaged contents and fatal reports

// A group holds the damaged file open, so the station must join it.
TEST_F(SyncTest, DamagedSharedRecordNeverWrapsOrCrashes) {
    struct Case {
        const char* name;
        Bytes file;
        int status;
        std::string report;  // what the station writes, up to the error text
        Bytes after;         // the file afterwards; empty: unchanged
    };
    SyncRecord unusual = Group(1, 1);
    unusual.readWrite = 'X';
    unusual.overlaySequential = 'q';
    unusual.recordSize = 0;
    unusual.iterations = -4;
    const std::string tooMany = "Sync file holds too many stations: ";
    const Case cases[] = {
        {"maxStation 32767", SyncFile(Group(1, 32767)), 255, tooMany, {}},
        {"station count 32767", SyncFile(Group(32767, 32767)), 255, tooMany, {}},
        {"maxStation -2", SyncFile(Group(1, -2)), 255, "Sync file holds a bad station count: ", {}},
        {"maxStation -32768", SyncFile(Group(1, -32768)), 255, "Sync file holds a bad station count: ", {}},
        {"short shared record", Bytes({0x01, 0x00, 0x01, 0x00, 0x57, 0x4F, 0x00}), 255,
         "Unable to read sync record: Permission denied", {}},
        {"empty file", {}, 255, "Unable to read sync record: Permission denied", {}},
        {"negative station count", SyncFile(Group(-3, 2), {0, 0}), 255, "Sync file holds a bad station count: ", {}},
        {"parameters no station sets", SyncFile(unusual, {0xFF}), 255, "Sync file holds a bad test type: ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PutFileBytes(c.file);
        pid_t holder = HoldOpen();
        int status = -1;
        std::string output = RunCaptured([] { SyncronizeInit(); }, &status);
        EXPECT_EQ(status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(output, "");
        } else {
            EXPECT_EQ(output.substr(0, c.report.size()), c.report);
            EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        }
        EXPECT_FILE(c.after.empty() ? c.file : c.after);
        kill(holder, SIGKILL);
        Finish(holder);
    }
}

// A value no station can set, found at the join or at any refresh (with or
// without the lock), ends the station with one report naming it; the file
// is left exactly as it was.
TEST_F(SyncTest, OutOfRangeValuesAreRefusedAtJoinAndRefresh) {
    struct Case {
        const char* field;
        std::function<void(SyncRecord&)> damage;
    };
    const Case cases[] = {
        {"test type", [](SyncRecord& r) { r.readWrite = 'X'; }},
        {"I/O mode", [](SyncRecord& r) { r.overlaySequential = 'Q'; }},
        {"record size", [](SyncRecord& r) { r.recordSize = 0; }},
        {"record size", [](SyncRecord& r) { r.recordSize = 4097; }},
        {"iteration count", [](SyncRecord& r) { r.iterations = -1; }},
        {"iteration count", [](SyncRecord& r) { r.iterations = 1001; }},
        {"station count", [](SyncRecord& r) { r.station = -5; }},
        {"station count", [](SyncRecord& r) { r.station = 3; }},  // more than were ever numbered
        {"station count", [](SyncRecord& r) { r.maxStation = -2; }},
    };
    enum class When { Join, Refresh, LockedRefresh };
    for (const Case& c : cases) {
        for (When when : {When::Join, When::Refresh, When::LockedRefresh}) {
            SCOPED_TRACE(std::string(c.field) + (when == When::Join ? " at the join" : " at a refresh"));
            const Bytes file = SyncFile(With(Group(2, 2), c.damage), {0xFF, 0xFF});
            PutFileBytes(file);
            MarkUntouched();
            pid_t holder = HoldOpen();
            int status = -1;
            std::string output = RunCaptured([when] {
                if (when == When::Join) {
                    SyncronizeInit();
                    return;
                }
                syncFile = FileOpenShared(kSyncFileName);
                myStation = 1;
                if (when == When::Refresh) syncReader = FileOpenUncachedReader(syncFile);
                ReadSyncRecord();
            }, &status);
            EXPECT_EQ(status, 255);
            EXPECT_EQ(output, std::string("Sync file holds a bad ") + c.field + ": Invalid argument\n");
            EXPECT_TRUE(StillUntouched());
            EXPECT_FILE(file);
            kill(holder, SIGKILL);
            Finish(holder);
        }
    }
}

// The aggregate sums stations 1 to the highest number only; a negative speed
// or a count the file does not hold is a damaged file, not a figure.
TEST_F(SyncTest, AggregateTakesOnlyWhatStationsWrite) {
    PutFileBytes(SyncFile(Group(2, 2), {0xFF, 0xFF, 0xFF}));
    EditAsOtherStation(kSyncFileName, [](SyncRecord&) {},
                       {{1, DataRecord{0xFF, 12345}}, {2, DataRecord{0xFF, 100}}, {3, DataRecord{0xFF, 99999999}}});
    syncFile = FileOpenShared(kSyncFileName);
    ReadSyncRecord();
    EXPECT_DOUBLE_EQ(PublishedSpeedTotal(), 124.45);
    FileClose(syncFile);

    struct Case {
        const char* name;
        SyncRecord record;
        std::vector<std::pair<int16_t, DataRecord>> records;
    };
    const Case damaged[] = {
        {"speed", Group(2, 2), {{1, DataRecord{0xFF, 500}}, {2, DataRecord{0xFF, -300}}}},
        {"station count", Group(2, 4), {}},
    };
    for (const Case& c : damaged) {
        SCOPED_TRACE(c.name);
        PutFileBytes(SyncFile(c.record, {0xFF, 0xFF}));
        EditAsOtherStation(kSyncFileName, [](SyncRecord&) {}, c.records);
        const Bytes file = FileBytes(kSyncFileName);
        MarkUntouched();
        int status = -1;
        std::string output = RunCaptured([] {
            syncFile = FileOpenShared(kSyncFileName);
            ReadSyncRecord();
            PublishedSpeedTotal();
        }, &status);
        EXPECT_EQ(status, 255);
        EXPECT_EQ(output, std::string("Sync file holds a bad ") + c.name + ": Invalid argument\n");
        EXPECT_TRUE(StillUntouched());
        EXPECT_FILE(file);
    }
}

// Each transaction meeting a shared record cut short ends the station with
// its own message; no failure was recorded before, so the text is "Error 0".
TEST_F(SyncTest, ShortSharedRecordEndsEachTransactionWithItsMessage) {
    struct Case {
        const char* name;
        void (*transaction)();
        const char* line;
    };
    const Case cases[] = {
        {"refresh", ReadSyncRecord, "Unable to read sync record: Error 0\n"},
        {"publish", WriteSyncRecord, "Unable to read old sync record: Error 0\n"},
        {"decrement", DecrementStartCount, "Unable to read sync record: Error 0\n"},
        {"leave", SyncronizeRestore, "Unable to read sync record: Error 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PutFileBytes({0x01, 0x00, 0x01, 0x00, 0x57});
        void (*transaction)() = c.transaction;
        int status = -1;
        std::string output = RunCaptured([transaction] {
            syncFile = FileOpenShared(kSyncFileName);
            myStation = 1;
            transaction();
        }, &status);
        EXPECT_EQ(status, 255);
        EXPECT_EQ(output, c.line);
        EXPECT_EQ(FileBytes(kSyncFileName).size(), 5u);
    }
}

TEST_F(SyncTest, JoinFailuresReportTheStepAndTheCause) {
    struct Case {
        const char* name;
        std::function<void()> arrange;  // in the test, before the station starts
        rlim_t fileSizeLimit;           // for the station; 0: none
        const char* line;
    };
    const Case cases[] = {
        {"another station holds the exclusive create",
         [this] { HoldOpen(FileCreateExclusive); },
         0, "Unable to open sync file: Permission denied\n"},
        {"the first record cannot be written whole", [] {}, 5, "Unable to write initial sync record: Error 0\n"},
        {"no room for the data record",
         [this] {
             PutFileBytes(SyncFile(Group(1, 1), {0xFF}));
             HoldOpen();
         },
         17, "Unable to initialize data record: Bad file number\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        rlim_t limit = c.fileSizeLimit;
        int status = -1;
        std::string output = RunCaptured([limit] {
            if (limit != 0) {
                signal(SIGXFSZ, SIG_IGN);
                struct rlimit size {};
                getrlimit(RLIMIT_FSIZE, &size);
                size.rlim_cur = limit;
                setrlimit(RLIMIT_FSIZE, &size);
            }
            SyncronizeInit();
        }, &status);
        EXPECT_EQ(status, 255);
        EXPECT_EQ(output, c.line);
        KillChildren();
        unlink(kSyncFileName);
    }
}

// The directory went away under the station: nothing can be created, and
// the shared open says why.
TEST_F(SyncTest, JoinInAVanishedDirectoryReportsTheMissingFile) {
    int status = -1;
    std::string output = RunCaptured([this] {
        std::filesystem::remove(scratch.dir);
        SyncronizeInit();
    }, &status);
    EXPECT_EQ(status, 255);
    EXPECT_EQ(output, "Unable to open sync file: No such file or directory\n");
    std::filesystem::create_directory(scratch.dir);
}

// ---------------------------------------------------------------------------
// The wait for the record lock

const char kHeldNotice[] = "Sync record held by another station -- Esc gives up";

// The sleeps of a lock wait, watched: when the status row first shows the
// notice, and Esc typed then when the test wants it.
struct WaitWatch {
    int64_t start = 0;
    int64_t noticeAt = -1;  // ms after start
    bool pressEsc = false;
} watch;

void WatchingSleep(uint32_t milliseconds) {
    if (watch.noticeAt < 0 && HeadlessRow(18).find(kHeldNotice) != std::string::npos) {
        watch.noticeAt = NowMs() - watch.start;
        if (watch.pressEsc) HeadlessFeedKeys("\x1b");
    }
    usleep(milliseconds * 1000);
}

// Another station takes the shared record's lock and keeps it until told,
// then lets go; it reports when it took it and when it let go.
struct LockHolder {
    pid_t pid = -1;
    int command = -1;
    int report = -1;
};

// A lock held past the deadline: the status row says so and the wait goes
// on; Esc then gives up with 36, or the holder lets go and the lock is had.
// Either way the row comes back as it was.
TEST_F(SyncTest, LockHeldPastTheDeadlineIsShownAndEscGivesUp) {
    struct Case {
        const char* name;
        bool pressEsc;
        int16_t result;
    };
    for (const Case& c : {Case{"Esc gives up", true, -1}, Case{"the holder lets go", false, 0}}) {
        SCOPED_TRACE(c.name);
        PutFileBytes(SyncFile(Group(1, 1), {0xFF}));
        int command[2], report[2];
        ASSERT_EQ(Pipe(command), 0);
        ASSERT_EQ(Pipe(report), 0);
        pid_t holder = Fork({command[0], report[1]}, [&] {
            int16_t handle = FileOpenShared(kSyncFileName);
            int16_t locked = handle >= 0 && FileSeek(handle, 0) == 0 ? FileTryLock(handle, kSyncRecordSize) : -1;
            WriteFull(report[1], &locked, sizeof locked);
            char go;
            ReadFull(command[0], &go, 1, 60000);
            FileUnlock(handle, kSyncRecordSize);
            int64_t at = NowMs();
            WriteFull(report[1], &at, sizeof at);
            pause();
            return 0;
        });
        int16_t locked = -1;
        ASSERT_EQ(ReadFull(report[0], &locked, sizeof locked), sizeof locked);
        ASSERT_EQ(locked, 0);

        HeadlessReset();
        PutText(18, 29, 7, "Waiting for 2 others to finish");
        std::string before = HeadlessRow(18);
        watch = WaitWatch{NowMs(), -1, c.pressEsc};
        HeadlessSetSleep(WatchingSleep);
        std::thread release;
        if (!c.pressEsc) {
            release = std::thread([&] {
                while (watch.noticeAt < 0 && NowMs() - watch.start < 20000) usleep(20000);
                WriteFull(command[1], "x", 1);
            });
        }
        int16_t mine = FileOpenShared(kSyncFileName);
        ASSERT_GE(mine, 3);
        ASSERT_EQ(FileSeek(mine, 0), 0);
        lastError = 0;
        int16_t result = LockRecord(mine, kSyncRecordSize);
        int64_t waited = NowMs() - watch.start;
        HeadlessSetSleep(nullptr);
        if (release.joinable()) release.join();
        printf("%s: notice after %lld ms, wait ended after %lld ms\n", c.name, static_cast<long long>(watch.noticeAt),
               static_cast<long long>(waited));
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(lastError, c.pressEsc ? 36 : 0);
        EXPECT_GE(watch.noticeAt, 8500) << "no notice before the deadline";
        EXPECT_LE(watch.noticeAt, 11000);
        EXPECT_EQ(HeadlessRow(18), before) << "the row comes back";
        if (!c.pressEsc) {
            int64_t releasedAt = 0;
            ASSERT_EQ(ReadFull(report[0], &releasedAt, sizeof releasedAt), sizeof releasedAt);
            printf("  granted %lld ms after the release\n", static_cast<long long>(NowMs() - releasedAt));
            EXPECT_EQ(FileUnlock(mine, kSyncRecordSize), 0);
        }
        FileClose(mine);
        kill(holder, SIGKILL);
        Finish(holder);
    }
}

// Stations waiting for a lock held for a moment get it within a pause of
// its release, not at the next whole second.
TEST_F(SyncTest, LockIsGrantedRightAfterRelease) {
    PutFileBytes(SyncFile(Group(1, 1), {0xFF}));
    for (int holdMs : {30, 300, 1200}) {
        SCOPED_TRACE("held " + std::to_string(holdMs) + " ms");
        int report[2];
        ASSERT_EQ(Pipe(report), 0);
        pid_t holder = Fork({report[1]}, [&] {
            int16_t handle = FileOpenShared(kSyncFileName);
            if (handle < 0 || FileSeek(handle, 0) != 0 || FileTryLock(handle, kSyncRecordSize) != 0) return 1;
            int64_t at = 0;
            WriteFull(report[1], &at, sizeof at);
            usleep(holdMs * 1000);
            at = NowMs();
            FileUnlock(handle, kSyncRecordSize);
            WriteFull(report[1], &at, sizeof at);
            pause();
            return 0;
        });
        int64_t releasedAt = -1;
        ASSERT_EQ(ReadFull(report[0], &releasedAt, sizeof releasedAt), sizeof releasedAt);
        int16_t mine = FileOpenShared(kSyncFileName);
        ASSERT_EQ(FileSeek(mine, 0), 0);
        EXPECT_EQ(LockRecord(mine, kSyncRecordSize), 0);
        int64_t grantedAt = NowMs();
        ASSERT_EQ(ReadFull(report[0], &releasedAt, sizeof releasedAt), sizeof releasedAt);
        printf("granted %lld ms after the release\n", static_cast<long long>(grantedAt - releasedAt));
        EXPECT_GE(grantedAt, releasedAt);
        EXPECT_LT(grantedAt - releasedAt, 200) << "a pause is at most 50 ms";
        FileClose(mine);
        kill(holder, SIGKILL);
        Finish(holder);
    }
}

// A station told to end while it waits for the lock ends about a second
// later, as if the signal had ended it.
TEST_F(SyncTest, TerminationSignalEndsTheLockWaitPromptly) {
    PutFileBytes(SyncFile(Group(1, 1), {0xFF}));
    ASSERT_GT(HoldRecordLock(), 0);
    pid_t waiter = Fork({}, [] {
        PlatformStart();
        int16_t handle = FileOpenShared(kSyncFileName);
        if (handle < 0 || FileSeek(handle, 0) != 0) return 1;
        LockRecord(handle, kSyncRecordSize);
        return 2;
    });
    usleep(300000);  // into the wait; the outcome does not depend on this
    int64_t signalled = NowMs();
    kill(waiter, SIGTERM);
    EXPECT_EQ(Finish(waiter, 20000), 128 + SIGTERM);
    int64_t ended = NowMs() - signalled;
    printf("lock wait ended %lld ms after SIGTERM\n", static_cast<long long>(ended));
    EXPECT_LT(ended, 3000);
}

// A station killed while it holds the lock: the system lets go of it as the
// process ends, and a waiting station has it a pause later.
TEST_F(SyncTest, LockOfAKilledStationIsHadAtOnce) {
    PutFileBytes(SyncFile(Group(2, 2), {0xFF, 0xFF}));
    pid_t holder = HoldRecordLock();
    ASSERT_GT(holder, 0);
    std::thread killer([holder] {
        usleep(500000);
        kill(holder, SIGKILL);
    });
    int16_t mine = FileOpenShared(kSyncFileName);
    ASSERT_EQ(FileSeek(mine, 0), 0);
    int64_t start = NowMs();
    EXPECT_EQ(LockRecord(mine, kSyncRecordSize), 0);
    int64_t granted = NowMs();
    killer.join();
    Finish(holder);
    printf("lock of a killed station had %lld ms after the kill\n", static_cast<long long>(granted - start - 500));
    EXPECT_LT(granted - start, 500 + 150) << "a pause is at most 50 ms";
    FileClose(mine);
}

// The join meets a lock held for good: after the deadline the operator is
// told, and Esc ends the station with the report of a lock not obtained.
TEST_F(SyncTest, JoinGivesUpOnAHeldLockWithEsc) {
    PutFileBytes(SyncFile(Group(1, 1), {0xFF}));
    ASSERT_GT(HoldRecordLock(), 0);
    int64_t start = NowMs();
    int status = -1;
    std::string output = RunCaptured([] {
        watch = WaitWatch{NowMs(), -1, true};
        HeadlessSetSleep(WatchingSleep);
        SyncronizeInit();
    }, &status);
    int64_t waited = NowMs() - start;
    printf("join gave up on the held lock after %lld ms\n", static_cast<long long>(waited));
    EXPECT_EQ(status, 255);
    EXPECT_EQ(output, "Unable to lock sync record: Resource deadlock would occur\n");
    EXPECT_GE(waited, 8500);
    EXPECT_LE(waited, 14000);
}

// Stations started at one moment in an empty directory meet each other's
// exclusive create; every one of them joins, with a number of its own.
TEST_F(SyncTest, StationsStartedAtOneMomentAllJoin) {
    constexpr int kStations = 40;
    int go[2];
    ASSERT_EQ(Pipe(go), 0);
    std::vector<Station> stations;
    for (int i = 0; i < kStations; ++i) {
        stations.push_back(StartStation(true, false, [&] {
            char byte;
            ReadFull(go[0], &byte, 1, 30000);
            SyncronizeInit();
        }, {go[0]}));
    }
    std::string all(kStations, 'x');
    ASSERT_TRUE(WriteFull(go[1], all.data(), all.size()));
    std::vector<bool> taken(kStations + 1, false);
    for (Station& station : stations) {
        Report joined{-99, {}};
        if (!Await(station, &joined)) {
            ADD_FAILURE() << "a station ended: " << ReadToEnd(station.output, 2000);
            continue;
        }
        ASSERT_TRUE(joined.myStation >= 1 && joined.myStation <= kStations) << joined.myStation;
        EXPECT_FALSE(taken[joined.myStation]) << "number " << joined.myStation << " handed out twice";
        taken[joined.myStation] = true;
    }
    EXPECT_EQ(RecordOnDisk().station, kStations);
    EXPECT_EQ(RecordOnDisk().maxStation, kStations);
}

// A shared open refused while another station holds its exclusive create
// is asked again, and joins once that station has let go.
TEST_F(SyncTest, SharedOpenWaitsOutAnExclusiveCreate) {
    int ready[2];
    ASSERT_EQ(Pipe(ready), 0);
    Fork({ready[1]}, [&] {
        int16_t handle = FileCreateExclusive(kSyncFileName);
        WriteFull(ready[1], &handle, sizeof handle);
        usleep(700000);
        uint8_t bytes[kSyncRecordSize];
        EncodeSyncRecord(kInitialSyncRecord, bytes);
        FileWrite(handle, bytes, kSyncRecordSize);
        FileClose(handle);
        pause();
        return 0;
    });
    int16_t handle = -1;
    ASSERT_EQ(ReadFull(ready[0], &handle, sizeof handle), sizeof handle);
    ASSERT_GE(handle, 3);
    int status = -1;
    int64_t start = NowMs();
    std::string output = RunCaptured([] {
        SyncronizeInit();
        ProcessExit(myStation);
    }, &status);
    printf("joined %lld ms after meeting the exclusive create\n", static_cast<long long>(NowMs() - start));
    EXPECT_EQ(output, "");
    EXPECT_EQ(status, 1);
    EXPECT_FILE(SyncFile(Group(1, 1), {0xFF}));
}

}  // namespace
