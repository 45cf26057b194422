// The test run, its figures and the aggregate: counters, screen and the
// published speed in the sync file, with real files and a clock the tests
// script sample by sample.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/Console.h"
#include "console/Screen.h"
#include "measure/ElapsedTime.h"
#include "measure/Figures.h"
#include "measure/RunLog.h"
#include "measure/RunSamples.h"
#include "measure/TestRun.h"
#include "platform/Files.h"
#include "platform/headless/Headless.h"
#include "results/ResultsLog.h"
#include "sync/Membership.h"
#include "sync/SyncFile.h"
#include "tests/support/TestSupport.h"

namespace {

const char* const kTestFileName = "VX$TEST.001";

// ---- A clock the test controls ----

DATETIME At(int hours, int minutes, int seconds, int hundredths) {
    DATETIME sample{};
    sample.hours = static_cast<uint8_t>(hours);
    sample.minutes = static_cast<uint8_t>(minutes);
    sample.seconds = static_cast<uint8_t>(seconds);
    sample.hundredths = static_cast<uint8_t>(hundredths);
    sample.day = 1;
    sample.month = 1;
    sample.year = 2024;
    return sample;
}

// A sample of both clocks: the wall clock's fields and the reading of the
// clock that never jumps, taken at the same moment.
struct Sample {
    DATETIME wall;
    int64_t us;
};

// Microseconds since midnight of a wall-clock time: the scripted clock that
// never jumps simply runs along the wall clock unless a case says otherwise.
int64_t UsOf(int hours, int minutes, int seconds, int hundredths) {
    return ((int64_t{hours} * 60 + minutes) * 60 + seconds) * 1000000 + hundredths * 10000;
}

Sample Both(int hours, int minutes, int seconds, int hundredths) {
    return {At(hours, minutes, seconds, hundredths), UsOf(hours, minutes, seconds, hundredths)};
}

// With a script, sample i is script[i] (the last one again once it is used
// up) and sleeps take no time; without one, the clocks run on virtual time
// that a sample moves on by one hundredth and a sleep by what it asked for.
std::vector<Sample> script;
size_t samplesTaken = 0;
int64_t virtualUs = 0;
int64_t monotonicUs = 0;  // the clock that never jumps, as of the last sample
std::vector<uint32_t> sleeps;
// What the screen and the counters looked like when each sample was taken.
std::vector<std::string> row12AtSample;
std::vector<std::string> row16AtSample;
std::vector<uint8_t> figureAttrAtSample;
std::vector<int64_t> unaccountedBytesAtSample;

void ScriptedClock(DATETIME* sample) {
    row12AtSample.push_back(HeadlessRow(12));
    row16AtSample.push_back(HeadlessRow(16));
    figureAttrAtSample.push_back(HeadlessAttr(12, 60));
    unaccountedBytesAtSample.push_back(int64_t{r_iter} * syncRecord.recordSize - (int64_t{r_iototal} + r_io));
    if (!script.empty()) {
        const Sample& next = script[std::min(samplesTaken, script.size() - 1)];
        *sample = next.wall;
        monotonicUs = next.us;
    } else {
        int64_t hundredths = virtualUs / 10000;
        *sample = At(static_cast<int>(hundredths / 360000 % 24), static_cast<int>(hundredths / 6000 % 60),
                     static_cast<int>(hundredths / 100 % 60), static_cast<int>(hundredths % 100));
        monotonicUs = virtualUs;
        virtualUs += 10000;
    }
    ++samplesTaken;
}

int64_t ScriptedMonotonic() { return monotonicUs; }

void ScriptedSleep(uint32_t milliseconds) {
    sleeps.push_back(milliseconds);
    if (script.empty()) virtualUs += int64_t{milliseconds} * 1000;
}

void UseClock(std::vector<Sample> samples, int64_t startUs = UsOf(12, 0, 0, 0)) {
    script = std::move(samples);
    samplesTaken = 0;
    virtualUs = startUs;
    sleeps.clear();
    row12AtSample.clear();
    row16AtSample.clear();
    figureAttrAtSample.clear();
    unaccountedBytesAtSample.clear();
}

std::string Cells(int row, int column, int count) { return HeadlessRow(row).substr(column, count); }

std::string Attrs(int row, int column, int count) {
    std::string out;
    for (int c = column; c < column + count; ++c) out += static_cast<char>(HeadlessAttr(row, c));
    return out;
}

// The speed this station has published, read from the sync file's bytes.
int32_t SpeedInSyncFile() {
    std::ifstream in(kSyncFileName, std::ios::binary);
    in.seekg(12 + 5 * (myStation - 1));
    unsigned char bytes[5] = {};
    in.read(reinterpret_cast<char*>(bytes), 5);
    EXPECT_EQ(in.gcount(), 5);
    EXPECT_EQ(bytes[0], 0xFF) << "the run must not touch inUse";
    return static_cast<int32_t>(bytes[1] | bytes[2] << 8 | bytes[3] << 16 | static_cast<uint32_t>(bytes[4]) << 24);
}

// Data records 1..n as other stations left them.
void PutDataRecords(const std::vector<std::pair<uint8_t, int32_t>>& records) {
    std::fstream file(kSyncFileName, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(12);
    for (auto [inUse, speed] : records) {
        auto bits = static_cast<uint32_t>(speed);
        char bytes[5] = {static_cast<char>(inUse), static_cast<char>(bits), static_cast<char>(bits >> 8),
                         static_cast<char>(bits >> 16), static_cast<char>(bits >> 24)};
        file.write(bytes, 5);
    }
}

// A station that has joined a new group in a directory of its own, created
// its test file and drawn its screen, as the station does at start-up.
class Measure : public ::testing::Test {
protected:
    void SetUp() override {
        scratch = EnterScratchDir("measure");
        ASSERT_FALSE(scratch.dir.empty());
        HeadlessReset();
        SyncronizeInit();
        ASSERT_EQ(myStation, 1);
        testFile = FileCreateTest(kTestFileName);
        ASSERT_GE(testFile, 0);
        memset(buffer, '*', sizeof buffer);
        BuildScreen();
        HeadlessSetClock(ScriptedClock);
        HeadlessSetMonotonic(ScriptedMonotonic);
        HeadlessSetSleep(ScriptedSleep);
        runStartSecond = -1;
        agreedStartSecond = -1;
        UseClock({});
    }
    void TearDown() override {
        HeadlessReset();
        FileClose(testFile);
        FileClose(syncFile);
        testFile = syncFile = -1;
        // The join's reader too: left open, the handles run out a few tests on.
        if (syncReader >= 0) FileClose(syncReader);
        syncReader = -1;
        LeaveScratchDir(scratch);
    }

    int16_t Run(char readWrite, char overlay, int16_t recordSize, int16_t iterations) {
        syncRecord.readWrite = readWrite;
        syncRecord.overlaySequential = overlay;
        syncRecord.recordSize = recordSize;
        syncRecord.iterations = iterations;
        return DoTest();
    }

    ScratchDir scratch;
};

// ---- Figures ----

TEST_F(Measure, SettingsAndZeroCountersAtStart) {
    PutText(10, 71, 15, "%s", "700.00");
    PutText(13, 71, 15, "%s", "350.00");
    syncRecord.readWrite = 'R';
    syncRecord.overlaySequential = 'S';
    syncRecord.recordSize = 512;
    r_iter = 7;
    r_io = 9;
    r_iototal = 99;
    r_time = 5;
    r_delta = 2;
    InitResults();
    ShowSResult();
    ShowResult();
    EXPECT_EQ(Cells(12, 15, 3), "R S");
    EXPECT_EQ(Cells(12, 22, 4), " 512");
    EXPECT_EQ(Cells(12, 29, 24), "   0           0    0.00");
    EXPECT_EQ(Cells(12, 60, 6), "  0.00");
    EXPECT_EQ(Attrs(12, 29, 24), std::string(24, 7));
    EXPECT_EQ(Attrs(12, 60, 6), std::string(6, 7));
    EXPECT_EQ(Cells(10, 71, 7), "       ");
    EXPECT_EQ(Cells(13, 71, 7), "       ");
    EXPECT_EQ(Attrs(10, 71, 7), std::string(7, 7));
}

TEST_F(Measure, LiveFigureIsTheSpeedSinceThePreviousFigure) {
    r_iter = 100;
    r_io = 409600;
    r_iototal = 819200;  // the run so far, not the basis of the live figure
    r_time = 4;
    r_delta = 2;
    ShowResult();
    EXPECT_EQ(Cells(12, 29, 24), " 100      819200    4.00");
    EXPECT_EQ(Cells(12, 60, 6), "200.00");
    EXPECT_EQ(Attrs(12, 60, 6), std::string(6, 7));
}

TEST_F(Measure, FinalFigureAndPublishedSpeed) {
    struct Case {
        uint16_t iter;
        int32_t total;
        int64_t elapsedUs;
        const char* line;
        const char* kbs;
        int32_t published;
    };
    const Case cases[] = {
        {1000, 4096000, 9500000, "1000     4096000    9.50", "421.05", 42105},
        {1, 1, 10000, "   1           1    0.01", "  0.10", 10},
        {0, 0, 0, "   0           0    0.00", "  0.00", 0},
        {0, 0, 3000, "   0           0  0.0030", "  0.00", 0},  // nothing moved: 0 whatever the time
        {5, 500, 0, "   5         500    0.00", "  0.00", 0},   // no time passed: no division
        // 1000 x 4096 bytes on a local disk in 3 ms: a real figure, too wide
        // for two decimals in the box.
        {1000, 4096000, 3000, "1000     4096000  0.0030", "1333333", 133333333},
        {1000, 4096000, 4999, "1000     4096000  0.0050", "800160.0", 80016003},
        {1000, 4096000, 5000, "1000     4096000    0.01", "800000.0", 80000000},
        // 0.125 KB/s: shown as printf rounds it, published rounded half up.
        {1, 128, 1000000, "   1         128    1.00", "  0.12", 13},
        // About 5 GB/s: no decimals, inside the box.
        {1000, 4096000, 763, "1000     4096000  0.0008", "5242464", 524246396},
    };
    for (const Case& c : cases) {
        dataRecord.speed = -777;
        r_iter = c.iter;
        r_iototal = c.total;
        r_io = 0;
        r_startus = 5000000000;
        r_lastus = r_startus + c.elapsedUs;
        ShowFResult();
        EXPECT_EQ(Cells(12, 29, 24), c.line);
        EXPECT_EQ(Cells(12, 57, 12), std::string("\xBA  ") + c.kbs + std::string(8 - strlen(c.kbs), ' ') + "\xBA")
            << c.line;
        EXPECT_EQ(Attrs(12, 60, 8), std::string(strlen(c.kbs), 15) + std::string(8 - strlen(c.kbs), 7)) << c.line;
        EXPECT_EQ(Attrs(12, 29, 24), std::string(24, 7));
        EXPECT_EQ(int32_t{dataRecord.speed}, c.published) << c.line;  // by value: the field is packed
        EXPECT_EQ(SpeedInSyncFile(), c.published) << c.line;
    }
}

// Each figure after a wider one: its whole field is cleared, the new figure
// stands where figures always stood, and nothing reaches the box's border or
// the next row.
TEST_F(Measure, FiguresAfterWiderOnesLeaveNothingBehind) {
    const std::string boxRow = HeadlessRow(12).substr(57, 12);
    ASSERT_EQ(boxRow, "\xBA          \xBA");

    // Live: 2000000000 bytes in a second, then 409600 in two.
    r_io = 2000000000;
    r_delta = 1;
    ShowResult();
    EXPECT_EQ(Cells(12, 57, 12), "\xBA  1953125 \xBA");
    r_io = 409600;
    r_delta = 2;
    ShowResult();
    EXPECT_EQ(Cells(12, 57, 12), "\xBA  200.00  \xBA");
    EXPECT_EQ(Attrs(12, 57, 12), std::string(12, 7));

    // Final: 32000.00, then 0.00 (the stale "00" case), in bright.
    r_startus = 0;
    r_lastus = 1000000;
    r_iototal = 32000 * 1024;
    ShowFResult();
    EXPECT_EQ(Cells(12, 57, 12), "\xBA  32000.00\xBA");
    r_iototal = 0;
    ShowFResult();
    EXPECT_EQ(Cells(12, 57, 12), "\xBA    0.00  \xBA");
    EXPECT_EQ(Attrs(12, 57, 12), std::string(3, 7) + std::string(6, 15) + std::string(3, 7));

    // Aggregate and average: 24691.34, then 500.00 (the "500.00 4" case).
    syncRecord.maxStation = 1;
    syncRecord.station = 1;
    PutDataRecords({{0xFF, 2469134}});
    DisplayAggregate();
    EXPECT_EQ(Cells(10, 70, 10), " 24691.34 ");
    PutDataRecords({{0xFF, 50000}});
    DisplayAggregate();
    for (int row : {10, 13}) {
        EXPECT_EQ(Cells(row, 70, 10), " 500.00   ") << row;
        EXPECT_EQ(Attrs(row, 70, 10), std::string(1, 7) + std::string(6, 15) + std::string(3, 7)) << row;
    }
    // The next run's settings blank both fields whole.
    PutDataRecords({{0xFF, 2469134}});
    DisplayAggregate();
    ShowSResult();
    for (int row : {10, 13}) {
        EXPECT_EQ(Cells(row, 70, 10), std::string(10, ' ')) << row;
        EXPECT_EQ(Attrs(row, 70, 10), std::string(10, 7)) << row;
    }
}

TEST(FitFigure, DropsDecimalsToFitItsField) {
    struct Case {
        double value;
        size_t width;
        int minWidth;
        const char* text;
    };
    const Case cases[] = {
        {0.0, 8, 6, "  0.00"},
        {421.0526, 8, 6, "421.05"},
        {99999.994, 8, 6, "99999.99"},
        {99999.996, 8, 6, "100000.0"},  // rounding makes it wider
        {1333333.33, 8, 6, "1333333"},
        {5242880.0, 8, 6, "5242880"},
        {21474836.47, 8, 6, "21474836"},
        {123456789.0, 8, 6, "1.23e+08"},
        {-2.5, 8, 6, " -2.50"},
        {700.0, 9, 4, "700.00"},
        {12000000.0, 9, 4, "12000000"},
        {4000000.0, 9, 4, "4000000.0"},
        {-214748364.8, 9, 4, "-2.15e+08"},
        {1e300, 9, 4, "1.00e+300"},
    };
    for (const Case& c : cases) {
        char text[32];
        memset(text, '#', sizeof text);
        FitFigure(text, c.width, c.minWidth, c.value);
        EXPECT_LE(strlen(text), c.width) << c.value;
        if (strlen(c.text) <= c.width) {
            EXPECT_STREQ(text, c.text) << c.value;
        }
    }
}

TEST_F(Measure, AggregateSumsStationsInUse) {
    struct Case {
        int16_t maxStation, station;
        const char* aggregate;
        const char* average;
    };
    const Case cases[] = {
        {3, 2, "700.00 ", "350.00 "},
        {3, 3, "700.00 ", "233.33 "},
        {3, 0, "700.00 ", "0.00   "},   // no division by zero
        {3, -2, "700.00 ", "0.00   "},
        {0, 1, "0.00   ", "0.00   "},   // no record read
        {-1, 1, "0.00   ", "0.00   "},  // all-quit mark
    };
    // Station 3 has left; its old speed must not count.
    PutDataRecords({{0xFF, 40000}, {0xFF, 30000}, {0x00, 99999}});
    for (const Case& c : cases) {
        PutText(10, 71, 7, "%s", "       ");
        PutText(13, 71, 7, "%s", "       ");
        DataRecord mine = {0xFF, 4242};
        dataRecord = mine;
        syncRecord.maxStation = c.maxStation;
        syncRecord.station = c.station;
        DisplayAggregate();
        EXPECT_EQ(Cells(10, 71, 7), c.aggregate) << c.maxStation << "/" << c.station;
        EXPECT_EQ(Cells(13, 71, 7), c.average) << c.maxStation << "/" << c.station;
        EXPECT_EQ(HeadlessAttr(10, 71), 15);
        EXPECT_EQ(HeadlessAttr(13, 71), 15);
        EXPECT_EQ(int32_t{dataRecord.speed}, 4242) << "the aggregate reads into a record of its own";
    }
}

TEST_F(Measure, AggregateOfAFastGroupStaysInItsRow) {
    // 3 x 4000000.00 KB/s: "12000000.00" would run into row 11.
    PutDataRecords({{0xFF, 400000000}, {0xFF, 400000000}, {0xFF, 400000000}});
    syncRecord.maxStation = 3;
    syncRecord.station = 3;
    PutText(11, 0, 7, "%s", "Results");
    DisplayAggregate();
    EXPECT_EQ(Cells(10, 71, 9), "12000000 ");
    EXPECT_EQ(Cells(13, 71, 9), "4000000.0");
    EXPECT_EQ(Cells(11, 0, 7), "Results");
    EXPECT_EQ(Cells(14, 0, 1), "\xCD");
}

TEST_F(Measure, FailuresOnTheSyncFileAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child that dies has set up a directory of its own; it goes first.
    auto dying = [this](void (*routine)()) {
        std::filesystem::remove_all(scratch.dir);
        routine();
    };
    // A data record the file does not hold: a count the file does not hold.
    syncRecord.maxStation = 2;
    EXPECT_EXIT(dying(DisplayAggregate), ::testing::ExitedWithCode(255),
                "^Sync file holds a bad station count: Invalid argument");
    int16_t joined = syncFile;
    syncFile = 19;  // a handle that is not open
    EXPECT_EXIT(dying(DisplayAggregate), ::testing::ExitedWithCode(255),
                "^Unable to seek to data record: Bad file number");
    EXPECT_EXIT(dying(ShowFResult), ::testing::ExitedWithCode(255),
                "^Unable to seek to my data record: Bad file number");
    syncFile = joined;
}

// ---- Runs against the real test file ----

TEST_F(Measure, ReadOnEmptyFileAbortsWithZeroFigures) {
    PutDataRecords({{0xFF, 12345}});  // the figure of an earlier run

    EXPECT_NE(Run('R', 'S', 4096, 10), 0);
    EXPECT_EQ(r_iter, 0);
    EXPECT_EQ(r_iototal, 0);
    EXPECT_EQ(Cells(12, 29, 24), "   0           0    0.00");
    EXPECT_EQ(Cells(12, 60, 6), "  0.00");
    EXPECT_EQ(Attrs(12, 60, 6), std::string(6, 15));
    EXPECT_EQ(SpeedInSyncFile(), 0);
}

TEST_F(Measure, SequentialWriteThenReads) {
    ASSERT_EQ(Run('W', 'S', 100, 10), 0);
    EXPECT_EQ(r_iter, 10);
    EXPECT_EQ(r_iototal, 1000);
    EXPECT_EQ(FileText(kTestFileName), std::string(1000, '*'));

    struct Case {
        int16_t recordSize, iterations;
        bool completes;
        uint16_t transfers;
    };
    const Case cases[] = {
        {100, 10, true, 10},    // the records written, from the start of the file
        {100, 11, false, 10},   // one more than the file holds
        {300, 10, false, 3},    // ends at the first short read
        {1000, 1, true, 1},
        {1001, 1, false, 0},
    };
    for (const Case& c : cases) {
        memset(buffer, '-', sizeof buffer);
        int16_t status = Run('R', 'S', c.recordSize, c.iterations);
        EXPECT_EQ(status == 0, c.completes) << c.recordSize << " x " << c.iterations;
        EXPECT_EQ(r_iter, c.transfers) << c.recordSize << " x " << c.iterations;
        EXPECT_EQ(r_iototal, c.transfers * c.recordSize) << c.recordSize << " x " << c.iterations;
        if (c.transfers > 0) {
            EXPECT_EQ(buffer[0], '*');
        }
    }
    EXPECT_EQ(std::filesystem::file_size(kTestFileName), 1000u) << "reads must not change the file";
}

TEST_F(Measure, OverlayedRunsStayAtTheStartOfTheFile) {
    struct Case {
        int16_t earlierWrite;  // bytes written sequentially before, 0 for none
        int16_t recordSize, iterations;
        uintmax_t length;
    };
    const Case cases[] = {
        {0, 100, 5, 100},
        {1000, 50, 20, 1000},
        {1000, 4096, 3, 4096},
    };
    for (const Case& c : cases) {
        std::filesystem::resize_file(kTestFileName, 0);
        if (c.earlierWrite > 0) {
            ASSERT_EQ(Run('W', 'S', c.earlierWrite, 1), 0);
        }
        EXPECT_EQ(Run('W', 'O', c.recordSize, c.iterations), 0);
        EXPECT_EQ(r_iter, c.iterations);
        EXPECT_EQ(std::filesystem::file_size(kTestFileName), c.length) << c.recordSize << " x " << c.iterations;
    }
    // An overlayed read reads the first record again and again.
    EXPECT_EQ(Run('R', 'O', 4096, 50), 0);
    EXPECT_EQ(r_iter, 50);
    EXPECT_EQ(r_iototal, 50 * 4096);
}

TEST_F(Measure, RecordSizeOutsideTheBufferMovesNothing) {
    const std::string contents(8192, 'x');
    for (int16_t size : {0, -1, 4097, -32768}) {
        for (char readWrite : {'R', 'W'}) {
            { std::ofstream(kTestFileName, std::ios::binary) << contents; }
            memset(buffer, '*', sizeof buffer);
            EXPECT_NE(Run(readWrite, 'S', size, 3), 0) << readWrite << " " << size;
            EXPECT_EQ(r_iter, 0);
            EXPECT_EQ(r_iototal, 0);
            EXPECT_EQ(FileText(kTestFileName), contents) << readWrite << " " << size;
            EXPECT_EQ(std::count(buffer, buffer + sizeof buffer, '*'), 4096) << readWrite << " " << size;
            EXPECT_EQ(SpeedInSyncFile(), 0);
        }
    }
}

// A run of 1000 x 4096 bytes in memory takes a few milliseconds: with the
// real clocks its figure is real, and so is what it publishes.
TEST(MeasureInMemory, ShortRunsShowAndPublishWhatTheyMoved) {
    if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    const std::filesystem::path home = std::filesystem::current_path();
    std::string dir = "/dev/shm/nptest-measure-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    HeadlessReset();
    SyncronizeInit();
    testFile = FileCreateTest(kTestFileName);
    ASSERT_GE(testFile, 0);
    memset(buffer, '*', sizeof buffer);
    BuildScreen();
    runStartSecond = -1;
    for (char readWrite : {'W', 'R'}) {
        SCOPED_TRACE(readWrite);
        syncRecord.readWrite = readWrite;
        syncRecord.overlaySequential = 'S';
        syncRecord.recordSize = 4096;
        syncRecord.iterations = 1000;
        ASSERT_EQ(DoTest(), 0);
        EXPECT_EQ(r_iototal, 4096000);
        const double shown = std::stod(Cells(12, 60, 8));
        EXPECT_GT(shown, 0.0);
        EXPECT_GT(SpeedInSyncFile(), 0);
        EXPECT_NEAR(SpeedInSyncFile() / 100.0, KilobytesPerSecond(4096000, r_lastus - r_startus), 0.01);
        EXPECT_GT(r_lastus - r_startus, 0);
    }
    FileClose(testFile);
    FileClose(syncFile);
    testFile = syncFile = -1;
    ASSERT_EQ(chdir(home.c_str()), 0);
    std::filesystem::remove_all(dir);
}

// ---- Timing with a scripted clock ----

// The first sample of a run is the one that finds its start second begun;
// a case's run starts with it when the sample before lies in the second
// before.
Sample JustBefore(const Sample& start) {
    int second = (SecondOfDay(start.wall) + kSecondsPerDay - 1) % kSecondsPerDay;
    return {At(second / 3600, second / 60 % 60, second % 60, 99), start.us - start.wall.hundredths * 10000 - 5000};
}

TEST_F(Measure, SecondsFromTheWallClockTimeFromTheClockThatNeverJumps) {
    struct Case {
        const char* what;
        Sample start, end;
        uint16_t delta, lastSecond;
        const char* line;
        int32_t published;
    };
    const Case cases[] = {
        {"minute rolls over", Both(12, 0, 58, 2), Both(12, 1, 1, 10), 3, 1, "   1        4096    3.08", 130},
        {"stall of 75 s", Both(12, 0, 10, 0), Both(12, 1, 25, 0), 75, 25, "   1        4096   75.00", 5},
        {"stall of a whole minute", Both(12, 0, 30, 0), Both(12, 1, 30, 0), 60, 30, "   1        4096   60.00", 7},
        {"midnight", {At(23, 59, 59, 3), 7000000}, {At(0, 0, 1, 3), 9000000}, 2, 1, "   1        4096    2.00", 200},
        {"same hundredth, 40 us", {At(12, 0, 0, 3), 1000}, {At(12, 0, 0, 3), 1040}, 0, 0, "   1        4096  0.0000",
         10000000},
        {"next hundredth", Both(12, 0, 0, 3), Both(12, 0, 0, 4), 0, 0, "   1        4096    0.01", 40000},
        // The wall clock set back an hour: the elapsed time does not notice.
        {"wall clock set back", {At(12, 0, 10, 0), 0}, {At(11, 0, 10, 50), 500000}, 17264, 10,
         "   1        4096    0.50", 800},
    };
    for (const Case& c : cases) {
        UseClock({JustBefore(c.start), c.start, c.end});
        EXPECT_EQ(Run('W', 'O', 4096, 1), 0) << c.what;
        EXPECT_EQ(samplesTaken, 3u) << c.what << ": one sample waiting, one to start, one per transfer";
        EXPECT_EQ(r_delta, c.delta) << c.what;
        EXPECT_EQ(r_time, c.delta) << c.what;
        EXPECT_EQ(lasttime, c.lastSecond) << c.what;
        EXPECT_EQ(startfrac, c.start.wall.hundredths) << c.what;
        EXPECT_EQ(r_frac, c.end.wall.hundredths) << c.what;
        EXPECT_EQ(r_lastus - r_startus, c.end.us - c.start.us) << c.what;
        EXPECT_EQ(Cells(12, 29, 24), c.line) << c.what;
        EXPECT_EQ(SpeedInSyncFile(), c.published) << c.what;
    }
}

TEST_F(Measure, RunStartsRightAfterTheNextSecondBeginsAndSleepsTillThen) {
    UseClock({Both(12, 0, 5, 50), Both(12, 0, 5, 97), Both(12, 0, 5, 99), Both(12, 0, 5, 99), Both(12, 0, 6, 0),
              Both(12, 0, 6, 20)});
    EXPECT_EQ(Run('W', 'O', 100, 1), 0);
    EXPECT_EQ(samplesTaken, 6u);
    EXPECT_EQ(sleeps, (std::vector<uint32_t>{490, 20})) << "then the clock, through the last hundredth";
    EXPECT_EQ(startfrac, 0);
    EXPECT_EQ(lasttime, 6);
    EXPECT_EQ(Cells(12, 29, 24), "   1         100    0.20");
    // "* Please Wait *" while waiting; "Test in Progress" once started.
    EXPECT_EQ(Cells(16, 35, 16), "Test in Progress");
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(row16AtSample[i].substr(35, 16), "* Please Wait * ") << i;

    // Early in a second is no reason to start in it: the stations that learn
    // of the start later in the same second start at the next one.
    UseClock({Both(12, 0, 7, 0), Both(12, 0, 8, 0), Both(12, 0, 8, 30)});
    EXPECT_EQ(Run('W', 'O', 100, 1), 0);
    EXPECT_EQ(samplesTaken, 3u);
    EXPECT_EQ(sleeps, (std::vector<uint32_t>{990}));
    EXPECT_EQ(lasttime, 8);
}

TEST_F(Measure, RunStartsAtTheSecondTheGroupAgreedOn) {
    struct Case {
        const char* what;
        int64_t now;
        int32_t agreed;
        int32_t starts;
    };
    const int32_t noon = 12 * 3600;
    const Case cases[] = {
        {"none agreed", UsOf(12, 0, 0, 30), -1, noon + 1},
        {"the next second", UsOf(12, 0, 0, 30), noon + 1, noon + 1},
        {"the one after", UsOf(12, 0, 0, 30), noon + 2, noon + 2},
        {"passed already", UsOf(12, 0, 0, 30), noon, noon + 1},
        {"three ahead (another host's clock a little ahead)", UsOf(12, 0, 0, 30), noon + 3, noon + 3},
        {"too far ahead to be this run's", UsOf(12, 0, 0, 30), noon + 4, noon + 1},
        {"out of range", UsOf(12, 0, 0, 30), kSecondsPerDay, noon + 1},
        {"past midnight", UsOf(23, 59, 59, 90), 1, 1},
    };
    for (const Case& c : cases) {
        UseClock({}, c.now);
        runStartSecond = c.agreed;
        EXPECT_EQ(Run('W', 'O', 100, 1), 0) << c.what;
        EXPECT_EQ(startfrac, 0) << c.what;
        EXPECT_EQ((r_startus / 1000000) % kSecondsPerDay, c.starts) << c.what;
        // Sleeps, never spins: one long sleep a second and a step or two.
        EXPECT_LE(sleeps.size(), 4u) << c.what;
        for (uint32_t ms : sleeps) EXPECT_GE(ms, 1u) << c.what;
    }
}

// The station where F1 was pressed in second S and a station that learned of
// it at its refresh right after S + 1 began both start at S + 2.
TEST_F(Measure, PressingStationStartsWithTheStationsThatLearnOfItLater) {
    struct Case {
        const char* what;
        DATETIME learnedAt;
        bool pressedHere;
        int64_t enteredUs;  // when the run begins to wait
        int32_t starts;
    };
    const int32_t noon = 12 * 3600;
    const Case cases[] = {
        {"pressed early in S", At(12, 0, 0, 2), true, UsOf(12, 0, 0, 3), noon + 2},
        {"pressed late in S", At(12, 0, 0, 97), true, UsOf(12, 0, 0, 98), noon + 2},
        {"learned at the refresh after S + 1", At(12, 0, 1, 1), false, UsOf(12, 0, 1, 1), noon + 2},
        {"learned at a slow refresh", At(12, 0, 1, 80), false, UsOf(12, 0, 1, 81), noon + 2},
        {"pressed, the run entered a second late", At(12, 0, 0, 50), true, UsOf(12, 0, 1, 40), noon + 2},
        {"pressed, the run entered too late", At(12, 0, 0, 50), true, UsOf(12, 0, 2, 10), noon + 3},
        {"pressed just before midnight", At(23, 59, 59, 50), true, UsOf(23, 59, 59, 51), 1},
    };
    for (const Case& c : cases) {
        AgreeOnStart(c.learnedAt, c.pressedHere);
        UseClock({}, c.enteredUs);
        EXPECT_EQ(Run('W', 'O', 100, 1), 0) << c.what;
        EXPECT_EQ((r_startus / 1000000) % kSecondsPerDay, c.starts) << c.what;
        EXPECT_EQ(startfrac, 0) << c.what;
    }
}

// With the start stamp, every station starts at the second it names,
// whatever moment of a second it learned of the start: a station coming out
// of its pause after an aggregate in the very second of the press as well.
// Without a stamp that lies ahead, each reckons from its own moment.
TEST_F(Measure, StampedStartIsTheSameWheneverTheStationLearnsOfIt) {
    struct Case {
        const char* what;
        int32_t stamp;
        DATETIME learnedAt;
        bool pressedHere;
        int32_t starts;
    };
    const int32_t noon = 12 * 3600;
    const Case cases[] = {
        {"pressed here", noon + 2, At(12, 0, 0, 60), true, noon + 2},
        {"learned in the second of the press", noon + 2, At(12, 0, 0, 70), false, noon + 2},
        {"learned at the refresh after it", noon + 2, At(12, 0, 1, 1), false, noon + 2},
        {"learned late in the next second", noon + 2, At(12, 0, 1, 95), false, noon + 2},
        {"another host's clock a second behind", noon + 2, At(11, 59, 59, 80), false, noon + 2},
        {"no stamp: the second after the refresh", -1, At(12, 0, 1, 1), false, noon + 2},
        {"an earlier test's stamp", noon - 5, At(12, 0, 1, 1), false, noon + 2},
        {"learned once it had begun: as soon as can be", noon + 2, At(12, 0, 2, 30), false, noon + 3},
        {"across midnight", 1, At(23, 59, 59, 70), false, 1},
    };
    for (const Case& c : cases) {
        agreedStartSecond = c.stamp;
        AgreeOnStart(c.learnedAt, c.pressedHere);
        const DATETIME& l = c.learnedAt;
        UseClock({}, UsOf(l.hours, l.minutes, l.seconds, l.hundredths));
        EXPECT_EQ(Run('W', 'O', 100, 1), 0) << c.what;
        EXPECT_EQ((r_startus / 1000000) % kSecondsPerDay, c.starts) << c.what;
    }
}

TEST_F(Measure, LiveFigureOncePerSecondChange) {
    // A final figure left in bright from a run before.
    PutText(12, 60, 15, "%s", "999.99");
    const Sample start = Both(12, 0, 0, 0);
    UseClock({JustBefore(start), start, Both(12, 0, 0, 50), Both(12, 0, 1, 10), Both(12, 0, 1, 90), Both(12, 0, 3, 20)});
    EXPECT_EQ(Run('W', 'S', 4096, 4), 0);
    EXPECT_EQ(samplesTaken, 6u);
    EXPECT_EQ(figureAttrAtSample[0], 7) << "the run's figures start in normal";
    // Sample 4 sees the live figure drawn after the second transfer.
    EXPECT_EQ(row12AtSample[4].substr(29, 24), "   2        8192    1.00");
    EXPECT_EQ(row12AtSample[4].substr(60, 6), "  8.00");
    EXPECT_EQ(row12AtSample[5].substr(29, 24), "   2        8192    1.00") << "no figure in the same second";
    for (int64_t gap : unaccountedBytesAtSample) EXPECT_EQ(gap, 0);
    EXPECT_EQ(r_delta, 2);
    EXPECT_EQ(r_time, 3);
    EXPECT_EQ(lasttime, 3);
    EXPECT_EQ(r_iototal, 4 * 4096);
    EXPECT_EQ(Cells(12, 29, 24), "   4       16384    3.20");
    EXPECT_EQ(Cells(12, 60, 6), "  5.00");
    EXPECT_EQ(SpeedInSyncFile(), 500);
}

TEST(ElapsedTime, SpeedsFromMicroseconds) {
    struct Case {
        int64_t bytes, startUs, endUs;
        double seconds, kbs;
        int32_t published;
    };
    const Case cases[] = {
        {4096000, 0, 3000, 0.003, 1333333.333, 133333333},
        {4096000, 1000000, 10500000, 9.5, 421.0526, 42105},
        {0, 0, 3000, 0.003, 0.0, 0},
        {4096, 500, 500, 0.0, 0.0, 0},
        {4096, 500, 400, 0.0, 0.0, 0},          // readings out of order
        {2147483647, 0, 1, 1e-6, 2.097e12, INT32_MAX},
        {1, 0, 10000, 0.01, 0.09765625, 10},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(ElapsedSeconds(c.startUs, c.endUs), c.seconds);
        double kbs = KilobytesPerSecond(c.bytes, c.endUs - c.startUs);
        EXPECT_NEAR(kbs, c.kbs, c.kbs * 1e-3 + 1e-9) << c.bytes;
        EXPECT_EQ(PublishedSpeed(kbs), c.published) << c.bytes;
    }
}

}  // namespace

// The run's line in the results log: each transfer's time between two
// samples of the clock that never jumps (the live figure's drawing left
// out), the bytes of each whole second, and a log that cannot be written
// told once in the status area while the station goes on.
TEST_F(Measure, RunsLineWithItsTransferTimesAndSecondsToldOnceWhenUnwritable) {
    const Sample start = Both(12, 0, 0, 0);
    auto after = [&](int64_t us, int seconds = 0, int hundredths = 0) {
        return Sample{At(12, 0, seconds, hundredths), start.us + us};
    };
    // 100 us, 300 us, then one that ends 2.5 s on (two seconds later on the
    // wall clock: a live figure), then 50 us after that figure.
    UseClock({JustBefore(start), start, after(100), after(400), after(2500000, 2, 50), after(2500050, 2, 50)});
    ASSERT_EQ(Run('W', 'S', 100, 4), 0);
    LogLine line = LineOfRun(0, 2);
    EXPECT_EQ(line.transfers, 4);
    EXPECT_EQ(line.bytes, 400);
    EXPECT_EQ(line.elapsedUs, 2500050);
    EXPECT_EQ(line.wallEndUs - line.wallStartUs, 2500050);
    EXPECT_EQ(line.stations, 2);
    EXPECT_EQ(line.station, 1);
    ASSERT_TRUE(line.hasLatency);
    EXPECT_EQ(line.latencyMin, 50);
    EXPECT_EQ(line.latencyP50, 100);
    EXPECT_EQ(line.latencyP99, 2499600);
    EXPECT_EQ(line.latencyMax, 2499600);
    // Three transfers ended in the second second, none in the first.
    EXPECT_EQ(line.perSecond, (std::vector<double>{0.0, 300 / 1024.0}));
    EXPECT_EQ(line.program, "nptest");

    std::filesystem::create_directory(kLogName);
    LogRun(0, 2);
    const std::string told = "Results log NET$TEST.LOG not written: Permission denied";
    EXPECT_NE(HeadlessRow(17).find(told), std::string::npos) << HeadlessRow(17);
    FillZone(17, 15, 1, 65, ' ', 7);
    LogRun(0, 2);
    EXPECT_EQ(HeadlessRow(17).find("Results log"), std::string::npos) << "told once";

    std::filesystem::remove(kLogName);
    LogRun(0, 2);
    LogReading reading;
    std::string error;
    ASSERT_TRUE(ReadLogFile(kLogName, &reading, &error)) << error;
    ASSERT_EQ(reading.lines.size(), 1u);
    EXPECT_EQ(EncodeLogLine(reading.lines[0]).substr(0, 200), EncodeLogLine(line).substr(0, 200));
    EXPECT_TRUE(reading.lines[0].hasClock);
}
