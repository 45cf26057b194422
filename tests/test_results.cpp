// The results log: its lines written and read back, appends from many
// processes at once, moving the log aside, and logs that are damaged or
// hostile.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/LastError.h"
#include "results/LogLine.h"
#include "results/ResultsLog.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Checks the log's line codec, its byte scanner and its file operations against lines built from
// one complete valid sample. Tests of the codec and scanner stay in memory, where a line is
// encoded, altered as text and then decoded or scanned. Tests on the fixture work on real files
// named relative to a scratch directory, appending through the public call and judging the result
// by reading the log back. The size limit and lock wait are globals that some tests lower, so the
// fixture sets them again before each of its tests. A test that alters a field has to keep the
// sample's other values consistent with it.
LogLine SampleLine(int32_t station = 1) {
    LogLine line;
    line.start = "2026-12-21T20:31:05Z";
    line.readWrite = 'W';
    line.overlaySequential = 'S';
    line.recordSize = 4096;
    line.iterations = 1000;
    line.host = "bed-" + std::to_string(station);
    line.station = station;
    line.stations = 3;
    line.transfers = 1000;
    line.bytes = 4096000;
    // The figures agree with each other: 1000 transfers of 4096 bytes are 4096000 bytes, or 4000
    // KB, and 4000 KB in 2.003456 s is 1996.55 KB/s.
    line.elapsedUs = 2003456;
    line.kbPerSec = 1996.55;
    line.completed = true;
    line.direct = true;
    line.fileSystem = "fuse.glusterfs";
    line.mountOptions = "rw,relatime,user_id=0";
    line.program = "nptest-agent";
    line.version = "2.50";
    line.hasLatency = true;
    line.latencyMin = 310;
    line.latencyP50 = 1880;
    line.latencyP99 = 9120;
    line.latencyMax = 30011;
    line.perSecond = {2001.5, 1990.25};
    // This is the second named by start, plus 1234 microseconds. The end is derived from it by
    // adding the elapsed time, so it can never come before the start.
    line.wallStartUs = int64_t{1797885065} * 1000000 + 1234;
    line.wallEndUs = line.wallStartUs + line.elapsedUs;
    return line;
}

// Gives the scanner all the bytes in one call. The finishing call is still needed, because a last
// line without a newline is reported only there.
LogReading Scan(const std::string& bytes) {
    LogReading reading;
    LogScanner scanner;
    scanner.source = "log";
    ScanLogBytes(&scanner, bytes.data(), bytes.size(), &reading);
    FinishLogScan(&scanner, &reading);
    return reading;
}

class ResultsLog : public ::testing::Test {
protected:
    void SetUp() override {
        scratch = EnterScratchDir("results");
        // Set before each test because these are globals: a limit of a few lines left by one test
        // would make the next one move its log aside.
        logRotateBytes = int64_t{10} << 20;
        logLockWaitMs = 10000;
    }
    void TearDown() override { LeaveScratchDir(scratch); }
    ScratchDir scratch;
};

}  // namespace

TEST(LogLine, WrittenAndReadBackFieldForField) {
    LogLine line = SampleLine(2);
    line.hasClock = true;
    line.clockOffsetUs = -201345;
    line.clockUncertaintyUs = 5120;
    std::string text = EncodeLogLine(line);
    ASSERT_EQ(text.back(), '\n');
    // The decoder takes a line without its newline, so the newline is removed first.
    text.pop_back();
    LogLine back;
    std::string why;
    ASSERT_TRUE(DecodeLogLine(text, &back, &why)) << why;
    // Comparing the two encodings covers each field the encoder writes, with no need for an
    // equality operator on the line type.
    EXPECT_EQ(EncodeLogLine(back), EncodeLogLine(line));
    EXPECT_EQ(back.clockOffsetUs, -201345);
    EXPECT_EQ(back.latencyP99, 9120);
    EXPECT_EQ(back.perSecond, (std::vector<double>{2001.5, 1990.25}));

    // Without a clock or a latency the line keeps the clock's room.
    line.hasClock = false;
    line.hasLatency = false;
    text = EncodeLogLine(line);
    EXPECT_NE(text.find("\"latency_us\":null"), std::string::npos);
    ASSERT_GE(text.size(), kClockFieldWidth + 2);
    // The clock is the last value in the line and has a fixed width. Behind it come only the
    // closing brace and the newline, which are the 2 in this offset.
    EXPECT_EQ(text.substr(text.size() - kClockFieldWidth - 2, 4), "null");
    text.pop_back();
    ASSERT_TRUE(DecodeLogLine(text, &back, &why)) << why;
    // The same object was filled above from a line with both a clock and a latency, so the decoder
    // has to clear these flags and not merely leave them alone.
    EXPECT_FALSE(back.hasClock);
    EXPECT_FALSE(back.hasLatency);
}

TEST(LogLine, IsoSecondsBothWays) {
    struct Case {
        int64_t second;
        const char* text;
    } cases[] = {{0, "1970-01-01T00:00:00Z"}, {951782400, "2000-02-29T00:00:00Z"}, {1797885065, "2026-12-21T20:31:05Z"}};
    for (const Case& c : cases) {
        EXPECT_EQ(IsoSecond(c.second), c.text);
        // Starts at a value no case expects; with 0 the epoch case would pass even if the parser
        // stored nothing.
        int64_t back = -1;
        EXPECT_TRUE(ParseIsoSecond(c.text, &back));
        EXPECT_EQ(back, c.second);
    }
    int64_t ignored;
    for (const char* bad : {"2026-02-30T00:00:00Z", "2026-12-21 20:31:05Z", "2026-12-21T24:00:00Z", "2026-1-21T20:31:05Z",
                            "2026-12-21T20:31:05+01:00", ""}) {
        EXPECT_FALSE(ParseIsoSecond(bad, &ignored)) << bad;
    }
}

// Every kind of damage a line can carry is a skipped line with a reason,
// and the lines around it are still read.
TEST(LogLine, DamagedLinesAreSkippedWithTheirReason) {
    std::string good = EncodeLogLine(SampleLine());
    std::string body = good.substr(0, good.size() - 1);
    // Replaces the first match in the sample's text. The quote after a key matters: "station" with
    // its closing quote does not match "stations". A pattern that is absent fails the expectation,
    // and the replace at npos then throws, so a case cannot quietly test an undamaged line.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string text = body;
        size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // Some values are wrong only beside others: a p99 of 5 lies below the p50 of 1880, and a wall
    // end of 1 lies before the wall start. In that last case the old number becomes the value of
    // an extra key "x", which keeps the text valid JSON.
    struct Case {
        std::string line;
        const char* why;
    } cases[] = {
        {body.substr(0, body.size() / 2), "not JSON"},
        {"\x01\xff garbage \x7f", "not JSON"},
        {"[1,2,3]", "not a JSON object"},
        {with("\"station\":1", "\"station\":\"1\""), "\"station\" is not an integer"},
        {with("\"station\":1", "\"station\":0"), "\"station\" out of range"},
        {with("\"size\":4096", "\"size\":99999"), "\"size\" out of range"},
        {with("\"rw\":\"W\"", "\"rw\":\"X\""), "\"rw\" is not one of RW"},
        {with("\"start\":\"2026-12-21T20:31:05Z\"", "\"start\":\"yesterday\""), "\"start\" is not a UTC second"},
        {with("\"kb_per_sec\":1996.55", "\"kb_per_sec\":-1"), "\"kb_per_sec\" out of range"},
        {with("\"bytes\":4096000", "\"bytes\":18446744073709551615"), "\"bytes\" out of range"},
        {with("\"p99\":9120", "\"p99\":5"), "latency: \"p99\" out of range"},
        {with("\"per_second\":[2001.5,1990.25]", "\"per_second\":[1,\"x\"]"), "\"per_second\" holds what is not a speed"},
        {with(",\"host\":\"bed-1\"", ""), "no \"host\""},
        {with("\"wall_end_us\":", "\"wall_end_us\":1,\"x\":"), "\"wall_end_us\" out of range"},
    };
    for (const Case& c : cases) {
        LogReading reading = Scan(good + c.line + "\n" + good);
        ASSERT_EQ(reading.lines.size(), 2u) << c.line;
        ASSERT_EQ(reading.skipped.size(), 1u) << c.line;
        EXPECT_EQ(reading.skipped[0], std::string("log line 2: ") + c.why + ", skipped") << c.line;
    }
}

TEST(LogLine, HugeAndUnendedLinesAreSkippedWithoutBeingHeld) {
    std::string good = EncodeLogLine(SampleLine());
    std::string huge(kMaxLogLineBytes + 10, 'x');
    LogReading reading;
    LogScanner scanner;
    scanner.source = "log";
    std::string bytes = good + huge + "\n" + good + good.substr(0, 40);
    // In pieces that split lines anywhere, as reads of a file do.
    for (size_t at = 0; at < bytes.size(); at += 7777) {
        ScanLogBytes(&scanner, bytes.data() + at, std::min<size_t>(7777, bytes.size() - at), &reading);
        // Checked after every piece, since the bound must hold while the long line is still
        // arriving and not only once it has ended.
        EXPECT_LE(scanner.pending.size(), kMaxLogLineBytes);
    }
    FinishLogScan(&scanner, &reading);
    EXPECT_EQ(reading.lines.size(), 2u);
    ASSERT_EQ(reading.skipped.size(), 2u);
    EXPECT_EQ(reading.skipped[0], "log line 2: longer than 1 MiB, skipped");
    EXPECT_EQ(reading.skipped[1], "log line 4: cut short (no end of line), skipped");
}

TEST_F(ResultsLog, AppendedLinesCarryTheServersClockAndAreGroupWritable) {
    ServerClock clock;
    ASSERT_EQ(AppendLogLine(SampleLine(1), &clock), 0) << lastError;
    ASSERT_EQ(AppendLogLine(SampleLine(2)), 0) << lastError;
    struct stat file {};
    ASSERT_EQ(lstat(kLogName, &file), 0);
    // The exact mode is compared: a file created under a umask of 022 would lose group write, show
    // 0644 and fail here.
    EXPECT_EQ(file.st_mode & 0777, 0664u);

    LogReading reading;
    std::string error;
    ASSERT_TRUE(ReadLogFile(kLogName, &reading, &error)) << error;
    EXPECT_TRUE(reading.skipped.empty());
    ASSERT_EQ(reading.lines.size(), 2u);
    EXPECT_EQ(reading.lines[1].station, 2);
    // A local directory: the server is this machine, its stamps within a
    // tick of its clock.
    ASSERT_TRUE(clock.measured);
    ASSERT_TRUE(reading.lines[0].hasClock);
    EXPECT_EQ(reading.lines[0].clockOffsetUs, clock.offsetUs);
    // The true offset is 0 on one machine, so the measured one, of either sign, must lie within
    // its own stated uncertainty.
    EXPECT_LE(std::abs(clock.offsetUs), clock.uncertaintyUs);
}

// Fifty processes append at once: every line is there once and whole.
TEST_F(ResultsLog, FiftyConcurrentAppendersNeverInterleaveNorLoseALine) {
    constexpr int kProcesses = 50;
    constexpr int kLinesEach = 20;
    std::vector<pid_t> children;
    for (int p = 1; p <= kProcesses; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            LogLine line = SampleLine(p);
            // Lines of different lengths, so that an interleaving shows.
            line.perSecond.assign(static_cast<size_t>(p * 7), 1234.5);
            int failed = 0;
            for (int i = 0; i < kLinesEach; ++i) {
                // Serves as a sequence number, so station and transfers together identify each of
                // the 1000 lines.
                line.transfers = i;
                failed += AppendLogLine(line) != 0;
            }
            // The child must not return into the test framework, where it would go on to run the
            // teardown of the directory it shares with the parent. Its status is the number of
            // failed appends, at most 20, which fits an exit status.
            _exit(failed);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) EXPECT_EQ(WaitExit(pid, 120000), 0);

    LogReading reading;
    std::string error;
    ASSERT_TRUE(ReadLogFile(kLogName, &reading, &error)) << error;
    // The message is evaluated only when the expectation fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(reading.skipped.empty()) << reading.skipped.front();
    std::set<std::pair<int32_t, int64_t>> seen;
    for (const LogLine& line : reading.lines) {
        // The length is tied to the station, so station 3 must have 21 speeds; a line pieced
        // together from two writers would break this.
        EXPECT_EQ(line.perSecond.size(), static_cast<size_t>(line.station * 7));
        EXPECT_TRUE(line.hasClock);
        seen.insert({line.station, line.transfers});
    }
    EXPECT_EQ(reading.lines.size(), static_cast<size_t>(kProcesses * kLinesEach));
    // Both counts are needed: a lost line made up for by a duplicate would still give 1000 lines,
    // but only 999 distinct pairs.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kProcesses * kLinesEach));
}

TEST_F(ResultsLog, MovedAsideWhenFullWithEveryLineWholeOnOneSide) {
    const size_t lineBytes = EncodeLogLine(SampleLine()).size();
    // Room for five and a half lines. The expected split holds only if the line about to be added
    // is counted, since five lines alone stay under the limit. The half line absorbs the small
    // differences in length between transfer counts.
    logRotateBytes = static_cast<int64_t>(lineBytes * 5 + lineBytes / 2);
    for (int i = 0; i < 12; ++i) {
        LogLine line = SampleLine();
        line.transfers = i;
        ASSERT_EQ(AppendLogLine(line), 0);
    }
    LogReading current, aside;
    std::string error;
    ASSERT_TRUE(ReadLogFile(kLogName, &current, &error)) << error;
    ASSERT_TRUE(ReadLogFile(kRotatedLogName, &aside, &error)) << error;
    EXPECT_TRUE(current.skipped.empty());
    EXPECT_TRUE(aside.skipped.empty());
    // 0-4 went with the first move, 5-9 are aside, 10-11 in the log.
    ASSERT_EQ(aside.lines.size(), 5u);
    ASSERT_EQ(current.lines.size(), 2u);
    EXPECT_EQ(aside.lines.front().transfers, 5);
    EXPECT_EQ(current.lines.front().transfers, 10);
}

TEST_F(ResultsLog, ALineCutShortDoesNotSwallowTheNext) {
    std::string good = EncodeLogLine(SampleLine());
    {
        std::ofstream log(kLogName);
        // The block closes the stream, so the fragment is in the file before the append. The
        // append has to end that fragment first; otherwise its own line would run on from it and
        // both would be lost.
        log << good << good.substr(0, 100);
    }
    ASSERT_EQ(AppendLogLine(SampleLine(2)), 0);
    LogReading reading;
    std::string error;
    ASSERT_TRUE(ReadLogFile(kLogName, &reading, &error));
    ASSERT_EQ(reading.lines.size(), 2u);
    EXPECT_EQ(reading.lines[1].station, 2);
    EXPECT_EQ(reading.skipped.size(), 1u);
}

// A log that is a link, a FIFO or a directory is neither written through
// nor read, and nothing waits on it.
TEST_F(ResultsLog, ALogThatIsNoRegularFileIsRefused) {
    std::ofstream("target") << "precious\n";
    struct Case {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"a link", [] { fs::create_symlink("target", kLogName); }},
        {"a dangling link", [] { fs::create_symlink("nowhere", kLogName); }},
        {"a FIFO", [] { mkfifo(kLogName, 0666); }},
        {"a directory", [] { fs::create_directory(kLogName); }},
    };
    for (const Case& c : cases) {
        c.make();
        logLockWaitMs = 1000;
        int64_t began = NowMs();
        EXPECT_EQ(AppendLogLine(SampleLine()), -1) << c.what;
        EXPECT_EQ(lastError, 13) << c.what;
        LogReading reading;
        std::string error;
        EXPECT_FALSE(ReadLogFile(kLogName, &reading, &error)) << c.what;
        // A plain open of a FIFO can block until the other end is opened, so the time limit covers
        // both the append and the read.
        EXPECT_LT(NowMs() - began, 5000) << c.what;
        // Removes the link itself and not what it points to, so the target is still there for the
        // check after the loop.
        fs::remove(kLogName);
    }
    EXPECT_EQ(FileText("target"), "precious\n");
    EXPECT_FALSE(fs::exists("nowhere"));
}

// The lines an agent counts for "reported": those of its own group run at
// the log's end, also when the log was moved aside between them.
TEST_F(ResultsLog, RecentLinesOfAGroupRunAcrossAMoveAside) {
    auto at = [](int32_t station, const char* start) {
        LogLine line = SampleLine(station);
        line.start = start;
        return line;
    };
    const LogLine mine = at(1, "2026-12-21T20:31:05Z");
    auto count = [&] {
        int reported = 0;
        // Adds the boolean as 0 or 1. The lines ten seconds earlier must not count, while station
        // 2's line one second later must, which with this station's own gives 2.
        for (const LogLine& line : RecentLogLines(64 * 1024, mine)) reported += SameGroupRun(line, mine);
        return reported;
    };
    ASSERT_EQ(AppendLogLine(at(1, "2026-12-21T20:30:55Z")), 0);  // the run before, same parameters
    ASSERT_EQ(AppendLogLine(at(2, "2026-12-21T20:30:55Z")), 0);
    ASSERT_EQ(AppendLogLine(at(2, "2026-12-21T20:31:06Z")), 0);  // its clock a second on
    ASSERT_EQ(AppendLogLine(mine), 0);
    EXPECT_EQ(count(), 2) << "2 of 3 stations reported";

    // Moved aside after the first line of the run: both still found.
    fs::remove(kLogName);
    // Removing a file that does not exist returns false and does not throw, so it does not matter
    // whether a move has happened yet.
    fs::remove(kRotatedLogName);
    const size_t lineBytes = EncodeLogLine(mine).size();
    ASSERT_EQ(AppendLogLine(at(2, "2026-12-21T20:31:05Z")), 0);
    // Lowered only after the first line is in, so that the second append, which would make two
    // lines against a limit of one and a half, forces the move.
    logRotateBytes = static_cast<int64_t>(lineBytes + lineBytes / 2);
    ASSERT_EQ(AppendLogLine(mine), 0);
    // Without this the count below could be 2 with both lines still in one file, and would prove
    // nothing about the move.
    ASSERT_TRUE(fs::exists(kRotatedLogName));
    EXPECT_EQ(count(), 2);
}

// A large group's lines span many of the pieces the log is read back in:
// every one of them is found, one far longer than a piece among them, and
// none of the run before, whose lines the reading stops at; a line still
// being written at the end is no line.
TEST_F(ResultsLog, RecentLinesOfALargeGroupRunReadBackInPieces) {
    constexpr int kStations = 400;
    std::string log;
    for (int32_t station = 1; station <= kStations; ++station) {
        LogLine before = SampleLine(station);
        before.start = "2026-12-21T20:30:55Z";
        before.stations = kStations;
        log += EncodeLogLine(before);
    }
    LogLine mine = SampleLine(1);
    mine.stations = kStations;
    for (int32_t station = 1; station <= kStations; ++station) {
        LogLine line = mine;
        line.station = station;
        if (station == 200) line.perSecond.assign(3600, 123456.75);  // an hour: longer than a piece
        log += EncodeLogLine(line);
    }
    log += EncodeLogLine(mine).substr(0, 100);
    std::ofstream(kLogName, std::ios::binary) << log;

    std::set<int32_t> stations;
    int others = 0;
    // The allowance of 64 MiB is far more than this log holds, so it is the earlier run's lines
    // that must stop the reading, not the allowance.
    for (const LogLine& line : RecentLogLines(64 << 20, mine)) {
        if (SameGroupRun(line, mine)) {
            stations.insert(line.station);
        } else {
            ++others;
        }
    }
    EXPECT_EQ(stations.size(), static_cast<size_t>(kStations));
    // Some earlier lines may come along in the piece where the two runs meet, so the bound is 100
    // of the 400 and not zero.
    EXPECT_LT(others, kStations / 4) << "read on past the line of the run before";
    // The last 50 bytes lie wholly inside the 100-byte fragment at the end, so they hold no
    // complete line.
    EXPECT_TRUE(RecentLogLines(50, mine).empty()) << "no more than the bytes asked for";
}
