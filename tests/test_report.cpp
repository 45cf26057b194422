// The report: lines gathered into group runs with their timing, and the
// program's text, JSON and options on a known log.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "results/GroupRuns.h"
#include "results/LogLine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = fs::path(NPTEST_SOURCE_DIR) / "tests/fixtures/report";

// A line of station `station` that ran from `startMs` to `endMs` after the
// start second on its own clock, whose clock is `offsetMs` behind the
// server's.
LogLine Line(const char* start, int32_t station, int64_t startMs, int64_t endMs, int64_t offsetMs, double kbPerSec = 100) {
    LogLine line;
    line.start = start;
    int64_t second = 0;
    ParseIsoSecond(start, &second);
    line.recordSize = 4096;
    line.iterations = 100;
    line.host = "h" + std::to_string(station);
    line.station = station;
    line.stations = 3;
    line.kbPerSec = kbPerSec;
    line.fileSystem = "nfs4";
    line.wallStartUs = second * 1000000 + startMs * 1000;
    line.wallEndUs = second * 1000000 + endMs * 1000;
    line.hasClock = true;
    line.clockOffsetUs = offsetMs * 1000;
    line.clockUncertaintyUs = 2000;
    return line;
}

struct Result {
    int status;
    std::string out, err;
};

Result Report(const std::vector<std::string>& args, const fs::path& cwd = fs::current_path()) {
    Spawned spawned = SpawnProgram(NPTEST_REPORT, cwd, args);
    EXPECT_GE(spawned.pid, 0);
    close(spawned.in);
    Result result;
    result.out = ReadToEnd(spawned.out, 60000);
    result.err = ReadToEnd(spawned.err, 5000);
    close(spawned.out);
    close(spawned.err);
    result.status = WaitExit(spawned.pid, 60000);
    return result;
}

}  // namespace

// Skew and overlap on the server's clock: a station whose clock runs 200 ms
// ahead started with the others, and one that did start 200 ms late shows.
TEST(GroupRuns, TimingOnTheServersClock) {
    const char* s = "2026-12-21T20:31:05Z";
    struct Case {
        const char* name;
        std::vector<LogLine> lines;
        int64_t skewUs;
        double overlap;
    } cases[] = {
        {"together", {Line(s, 1, 0, 1000, 0), Line(s, 2, 0, 1000, 0), Line(s, 3, 0, 1000, 0)}, 0, 1.0},
        {"a clock 200 ms ahead", {Line(s, 1, 0, 1000, 0), Line(s, 2, 200, 1200, -200), Line(s, 3, 0, 1000, 0)}, 0, 1.0},
        {"a station 200 ms late", {Line(s, 1, 0, 1000, 0), Line(s, 2, 200, 1200, 0), Line(s, 3, 0, 1000, 0)}, 200000, 800.0 / 1200},
        {"one after the other", {Line(s, 1, 0, 1000, 0), Line(s, 2, 1000, 2000, 0), Line(s, 3, 2000, 3000, 0)}, 2000000, 0.0},
    };
    for (const Case& c : cases) {
        std::vector<GroupRun> runs = GroupLogLines(c.lines);
        ASSERT_EQ(runs.size(), 1u) << c.name;
        EXPECT_EQ(runs[0].skewUs, c.skewUs) << c.name;
        EXPECT_NEAR(runs[0].overlap, c.overlap, 1e-9) << c.name;
        EXPECT_TRUE(runs[0].clocksMeasured) << c.name;
    }
}

TEST(GroupRuns, LinesGatheredByRunAndComparedWithThePreviousLikeRun) {
    std::vector<LogLine> lines = {
        Line("2026-12-21T20:31:05Z", 2, 0, 1000, 0, 300),
        Line("2026-12-21T20:31:06Z", 1, 0, 1000, 0, 100),  // a second later on its clock: the same run
        Line("2026-12-21T20:31:05Z", 2, 0, 1000, 0, 999),  // station 2 twice: not the same run
        Line("2026-12-21T20:31:15Z", 1, 0, 1000, 0, 500),
    };
    lines.push_back(Line("2026-12-21T20:31:25Z", 1, 0, 1000, 0, 50));
    lines.back().fileSystem = "cifs";  // another file system: compared with nothing
    std::vector<GroupRun> runs = GroupLogLines(lines);
    ASSERT_EQ(runs.size(), 4u);
    ASSERT_EQ(runs[0].lines.size(), 2u);
    EXPECT_EQ(runs[0].lines[0].station, 1);  // in station order
    EXPECT_EQ(runs[0].slowest, 0u);
    EXPECT_DOUBLE_EQ(runs[0].aggregate, 400);
    EXPECT_EQ(runs[0].stations, 3);
    EXPECT_EQ(runs[0].previous, -1);
    EXPECT_EQ(runs[1].previous, 0);
    EXPECT_EQ(runs[2].previous, 1);
    EXPECT_NEAR(runs[2].changePercent, (500.0 - 999) / 999 * 100, 1e-9);
    EXPECT_EQ(runs[3].previous, -1);
}

// The text for a known log, cell for cell: a group run with a station's
// clock 200 ms ahead, a partial one whose stations ran apart, a damaged
// line, and a run on another file system.
TEST(Report, TextOfAKnownLog) {
    Result result = Report({(kFixtures / "known.log").string()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, FileText(kFixtures / "known.txt"));
    EXPECT_EQ(result.err, "nptest-report: " + (kFixtures / "known.log").string() + " line 4: not JSON, skipped\n");
}

TEST(Report, JsonOfAKnownLog) {
    Result result = Report({"--json", (kFixtures / "known.log").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    nlohmann::json report = nlohmann::json::parse(result.out);
    ASSERT_EQ(report["runs"].size(), 3u);
    const nlohmann::json& partial = report["runs"][1];
    EXPECT_EQ(partial["reported"], 2);
    EXPECT_EQ(partial["stations"], 3);
    EXPECT_EQ(partial["together"], false);
    EXPECT_EQ(partial["previous"], "2026-12-21T20:31:05Z");
    EXPECT_DOUBLE_EQ(partial["change_percent"].get<double>(), -38.33);
    EXPECT_EQ(partial["lines"][1]["latency_us"], nullptr);
    EXPECT_EQ(partial["lines"][1]["slowest"], true);
    EXPECT_EQ(report["runs"][0]["skew_ms"], 1.3);
    EXPECT_EQ(report["skipped"].size(), 1u);
}

// The current directory's log is read after the part moved aside; a log
// that is missing, a link or a directory is refused with exit 1; options
// that cannot be followed with 2.
TEST(Report, WhereItReadsAndWhatItRefuses) {
    ScratchDir scratch = EnterScratchDir("report");
    std::string known = FileText(kFixtures / "known.log");
    size_t third = known.find("\n{\"start\":\"2026-12-21T20:32:05Z\"");
    ASSERT_NE(third, std::string::npos);
    std::ofstream("NET$TEST.LOG.1") << known.substr(0, third + 1);
    std::ofstream("NET$TEST.LOG") << known.substr(third + 1);
    Result result = Report({});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, FileText(kFixtures / "known.txt"));

    fs::remove("NET$TEST.LOG");
    result = Report({});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("NET$TEST.LOG: cannot be opened"), std::string::npos) << result.err;
    fs::create_symlink(kFixtures / "known.log", "link.log");
    EXPECT_EQ(Report({"link.log"}).status, 1);
    EXPECT_EQ(Report({"."}).status, 1);

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--bogus"}, {"--html"}, {"--json=yes"}, {"a.log", "b.log"}, {"--json", "--html", "x.html"}}) {
        result = Report(args);
        EXPECT_EQ(result.status, 2) << args[0];
        EXPECT_NE(result.err.find("Try 'nptest-report --help'"), std::string::npos) << result.err;
        EXPECT_TRUE(result.out.empty());
    }
    LeaveScratchDir(scratch);
}
