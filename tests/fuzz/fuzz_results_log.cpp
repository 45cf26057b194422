// The results log as any user of the share may leave it, read as the report
// and the station's F3 view read it.
//
// Input: one byte choosing the size of the pieces the reader is fed (a read
// may end anywhere in a line), then the log's bytes. Whatever they are: the
// reader keeps no more than one line's worth, every line it takes reads the
// same once written again, the lines it skips and takes together match the
// log's lines, and the group runs made of them hold together: stations
// once each, skew and overlap in range, a text report within 80 columns,
// valid JSON. The same bytes read from a file give the same lines.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "report/Json.h"
#include "report/Text.h"
#include "results/GroupRuns.h"
#include "results/ResultsLog.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = data[0] + 1u;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t count = size - 1;

    LogReading reading;
    LogScanner scanner;
    scanner.source = "log";
    for (size_t at = 0; at < count; at += piece) {
        ScanLogBytes(&scanner, bytes + at, std::min(piece, count - at), &reading);
        FUZZ_CHECK(scanner.pending.size() <= kMaxLogLineBytes);
    }
    FinishLogScan(&scanner, &reading);
    size_t lines = static_cast<size_t>(std::count(bytes, bytes + count, '\n'));
    if (count > 0 && bytes[count - 1] != '\n') ++lines;
    FUZZ_CHECK(reading.lines.size() + reading.skipped.size() <= lines);
    FUZZ_CHECK(scanner.lineNumber == lines);

    for (const LogLine& line : reading.lines) {
        std::string text = EncodeLogLine(line);
        LogLine again;
        std::string why;
        FUZZ_CHECK(DecodeLogLine(text.substr(0, text.size() - 1), &again, &why));
        FUZZ_CHECK(EncodeLogLine(again) == text);
    }

    std::vector<GroupRun> runs = GroupLogLines(reading.lines);
    size_t gathered = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        const GroupRun& run = runs[i];
        FUZZ_CHECK(!run.lines.empty());
        gathered += run.lines.size();
        std::set<int32_t> stations;
        for (const LogLine& line : run.lines) stations.insert(line.station);
        FUZZ_CHECK(stations.size() == run.lines.size());
        FUZZ_CHECK(run.slowest < run.lines.size());
        FUZZ_CHECK(run.skewUs >= 0);
        FUZZ_CHECK(run.overlap >= 0 && run.overlap <= 1);
        FUZZ_CHECK(run.previous < static_cast<int>(i));
    }
    FUZZ_CHECK(gathered == reading.lines.size());
    std::string text = ReportText(runs);
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find('\n', begin);
        FUZZ_CHECK(end != std::string::npos);
        FUZZ_CHECK(end - begin <= 80);
        for (size_t c = begin; c < end; ++c) FUZZ_CHECK(text[c] >= 0x20 && text[c] < 0x7f);
        begin = end + 1;
    }
    FUZZ_CHECK(!nlohmann::json::parse(ReportJson(runs, reading.skipped), nullptr, false).is_discarded());

    // From a file, as the report reads it.
    FuzzBeginInput("results_log");
    int fd = open(kLogName, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write(fd, bytes, count) == static_cast<ssize_t>(count));
    close(fd);
    LogReading fromFile;
    std::string error;
    FUZZ_CHECK(ReadLogFile(kLogName, &fromFile, &error));
    FUZZ_CHECK(fromFile.lines.size() == reading.lines.size());
    FUZZ_CHECK(fromFile.skipped.size() == reading.skipped.size());
    FuzzEndInput();
    return 0;
}
