// The test run, its figures and the aggregate: counters, screen and the
// published speed in the sync file, with real files and a clock the tests
// script sample by sample.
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
#include "measure/Figures.h"
#include "measure/TestRun.h"
#include "platform/Files.h"
#include "platform/headless/Headless.h"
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

// With a script, sample i is script[i] (the last one again once it is used
// up); without one, the clock starts at 12:00:00.00 and ticks one hundredth
// a sample.
std::vector<DATETIME> script;
size_t samplesTaken = 0;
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
        *sample = script[std::min(samplesTaken, script.size() - 1)];
    } else {
        int tick = static_cast<int>(samplesTaken);
        *sample = At(12, tick / 6000, tick / 100 % 60, tick % 100);
    }
    ++samplesTaken;
}

void UseClock(std::vector<DATETIME> samples) {
    script = std::move(samples);
    samplesTaken = 0;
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
int32_t PublishedSpeed() {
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
        UseClock({});
    }
    void TearDown() override {
        HeadlessSetClock(nullptr);
        FileClose(testFile);
        FileClose(syncFile);
        testFile = syncFile = -1;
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
        uint16_t startFrac, time, frac;
        const char* line;
        const char* kbs;
        int32_t published;
    };
    const Case cases[] = {
        {1000, 4096000, 2, 9, 52, "1000     4096000    9.50", "421.05", 42105},
        {1, 1, 2, 0, 3, "   1           1    0.01", "  0.10", 10},
        {0, 0, 3, 0, 3, "   0           0    0.00", "  0.00", 0},
        {5, 500, 40, 0, 40, "   5         500    0.00", "  0.00", 0},  // same hundredth: no division
        // 0.125 KB/s: shown as printf rounds it, published rounded half up.
        {1, 128, 0, 1, 0, "   1         128    1.00", "  0.12", 13},
    };
    for (const Case& c : cases) {
        dataRecord.speed = -777;
        r_iter = c.iter;
        r_iototal = c.total;
        r_io = 0;
        startfrac = c.startFrac;
        r_time = c.time;
        r_frac = c.frac;
        ShowFResult();
        EXPECT_EQ(Cells(12, 29, 24), c.line);
        EXPECT_EQ(Cells(12, 60, 6), c.kbs);
        EXPECT_EQ(Attrs(12, 60, 6), std::string(6, 15));
        EXPECT_EQ(Attrs(12, 29, 24), std::string(24, 7));
        EXPECT_EQ(dataRecord.speed, c.published) << c.line;
        EXPECT_EQ(PublishedSpeed(), c.published) << c.line;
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
        EXPECT_EQ(dataRecord.speed, 4242) << "the aggregate reads into a record of its own";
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
    // A data record the file does not hold.
    syncRecord.maxStation = 2;
    EXPECT_EXIT(dying(DisplayAggregate), ::testing::ExitedWithCode(255), "^Unable to read data record: ");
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
    EXPECT_EQ(PublishedSpeed(), 0);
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
            EXPECT_EQ(PublishedSpeed(), 0);
        }
    }
}

// ---- Timing with a scripted clock ----

TEST_F(Measure, SecondsBetweenSamplesFromTheFullTimeOfDay) {
    struct Case {
        const char* what;
        DATETIME start, end;
        uint16_t delta, lastSecond;
        const char* line;
        int32_t published;
    };
    const Case cases[] = {
        {"minute rolls over", At(12, 0, 58, 2), At(12, 1, 1, 10), 3, 1, "   1        4096    3.08", 130},
        {"stall of 75 s", At(12, 0, 10, 0), At(12, 1, 25, 0), 75, 25, "   1        4096   75.00", 5},
        {"stall of a whole minute", At(12, 0, 30, 0), At(12, 1, 30, 0), 60, 30, "   1        4096   60.00", 7},
        {"midnight", At(23, 59, 59, 3), At(0, 0, 1, 3), 2, 1, "   1        4096    2.00", 200},
        {"same hundredth", At(12, 0, 0, 3), At(12, 0, 0, 3), 0, 0, "   1        4096    0.00", 0},
        {"next hundredth", At(12, 0, 0, 3), At(12, 0, 0, 4), 0, 0, "   1        4096    0.01", 40000},
    };
    for (const Case& c : cases) {
        UseClock({c.start, c.end});
        EXPECT_EQ(Run('W', 'O', 4096, 1), 0) << c.what;
        EXPECT_EQ(samplesTaken, 2u) << c.what << ": one sample to start, one per transfer";
        EXPECT_EQ(r_delta, c.delta) << c.what;
        EXPECT_EQ(r_time, c.delta) << c.what;
        EXPECT_EQ(lasttime, c.lastSecond) << c.what;
        EXPECT_EQ(startfrac, c.start.hundredths) << c.what;
        EXPECT_EQ(r_frac, c.end.hundredths) << c.what;
        EXPECT_EQ(Cells(12, 29, 24), c.line) << c.what;
        EXPECT_EQ(PublishedSpeed(), c.published) << c.what;
    }
}

TEST_F(Measure, RunStartsInTheFirstHundredthsOfASecond) {
    UseClock({At(12, 0, 5, 50), At(12, 0, 5, 97), At(12, 0, 6, 5), At(12, 0, 6, 4), At(12, 0, 6, 20)});
    EXPECT_EQ(Run('W', 'O', 100, 1), 0);
    EXPECT_EQ(samplesTaken, 5u);
    EXPECT_EQ(startfrac, 4);
    EXPECT_EQ(r_time, 0);
    EXPECT_EQ(Cells(12, 29, 24), "   1         100    0.16");
    // "* Please Wait *" while waiting; "Test in Progress" once started.
    EXPECT_EQ(Cells(16, 35, 16), "Test in Progress");
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(row16AtSample[i].substr(35, 16), "* Please Wait * ") << i;

    UseClock({At(12, 0, 7, 0), At(12, 0, 7, 30)});
    EXPECT_EQ(Run('W', 'O', 100, 1), 0);
    EXPECT_EQ(samplesTaken, 2u) << "a start sample at hundredths 0 starts at once";
    EXPECT_EQ(startfrac, 0);
}

TEST_F(Measure, LiveFigureOncePerSecondChange) {
    // A final figure left in bright from a run before.
    PutText(12, 60, 15, "%s", "999.99");
    UseClock({At(12, 0, 0, 0), At(12, 0, 0, 50), At(12, 0, 1, 10), At(12, 0, 1, 90), At(12, 0, 3, 20)});
    EXPECT_EQ(Run('W', 'S', 4096, 4), 0);
    EXPECT_EQ(samplesTaken, 5u);
    EXPECT_EQ(figureAttrAtSample[0], 7) << "the run's figures start in normal";
    // Sample 3 sees the live figure drawn after the second transfer.
    EXPECT_EQ(row12AtSample[3].substr(29, 24), "   2        8192    1.00");
    EXPECT_EQ(row12AtSample[3].substr(60, 6), "  8.00");
    EXPECT_EQ(row12AtSample[4].substr(29, 24), "   2        8192    1.00") << "no figure in the same second";
    for (int64_t gap : unaccountedBytesAtSample) EXPECT_EQ(gap, 0);
    EXPECT_EQ(r_delta, 2);
    EXPECT_EQ(r_time, 3);
    EXPECT_EQ(lasttime, 3);
    EXPECT_EQ(r_iototal, 4 * 4096);
    EXPECT_EQ(Cells(12, 29, 24), "   4       16384    3.20");
    EXPECT_EQ(Cells(12, 60, 6), "  5.00");
    EXPECT_EQ(PublishedSpeed(), 500);
}

}  // namespace
