// The text table. Every line stays within 80 columns: host names and file
// system names from the log are cut to their columns.
#include "report/Text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace {

// Declared apart from its definition because GCC does not accept an attribute after the parameter
// list of a definition. With it the compiler checks the values against the format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // A result longer than 255 characters is cut by vsnprintf, not overrun.
    char text[256];
    va_list values;
    va_start(values, format);
    vsnprintf(text, sizeof text, format, values);
    va_end(values);
    return text;
}

// A dash keeps the column filled for a station without latency figures, where a 0 would read as a
// measurement.
std::string Microseconds(bool known, int64_t value) { return known ? std::to_string(value) : "-"; }

}  // namespace

// Unlike the one-argument form, this also replaces bytes from 0x80 up and stops at `width`. What
// is left is ASCII, one column per byte, which the padding of the table relies on.
std::string Printable(const std::string& text, size_t width) {
    std::string shown;
    for (unsigned char c : text) {
        if (shown.size() == width) break;
        shown += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    return shown;
}

// Any letter other than 'R' reads as a write, and any other than 'O' as sequential. One byte is
// singular: "1 byte x 100", but "512 bytes x 100".
std::string RunTitle(const LogLine& line) {
    return Format("%s, %s, %d byte%s x %d, %s", line.readWrite == 'R' ? "read" : "write",
                  line.overlaySequential == 'O' ? "overlayed" : "sequential", line.recordSize, line.recordSize == 1 ? "" : "s",
                  line.iterations, Printable(line.fileSystem, 24).c_str());
}

// A start of 20 characters is taken as "2024-05-06T07:08:09Z" and shown as "2024-05-06 07:08:09
// UTC"; any other length is shown as it stands, made printable and cut to 24.
std::string ReadableStart(const std::string& start) {
    if (start.size() != 20) return Printable(start, 24);
    return start.substr(0, 10) + " " + start.substr(11, 8) + " UTC";
}

// Empty when the stations overlapped enough, which the callers test for. They also build on its
// form: RunBlock raises the first letter, ReportHtml replaces the leading "the ", and both add the
// full stop.
std::string TogetherWarning(const GroupRun& run) {
    if (run.overlap >= kTogetherShare) return "";
    return Format("the stations ran together for %.1f%% of the run, under 90%%: the aggregate overstates what the "
                  "server gave at once",
                  run.overlap * 100);
}

// The text of one run, used by both ReportText and the page. It takes the whole list because
// `previous` is an index into it.
std::string RunBlock(const std::vector<GroupRun>& runs, size_t index) {
    std::string text;
    {
        const GroupRun& run = runs[index];
        const LogLine& first = run.lines.front();
        text += ReadableStart(first.start) + "  " + RunTitle(first) + "\n";
        text += Format("  %-18s %7s %12s %8s %8s  %s\n", "Host", "Station", "KB/s", "p50 us", "p99 us", "I/O");
        for (size_t i = 0; i < run.lines.size(); ++i) {
            const LogLine& line = run.lines[i];
            std::string how = line.direct ? "direct" : "cached";
            if (!line.completed) how += " cut";
            // With one station the mark would say nothing, so it needs at least two.
            if (i == run.slowest && run.lines.size() > 1) how += "  slowest";
            text += Format("  %-18s %7d %12.2f %8s %8s  %s\n", Printable(line.host, 18).c_str(), line.station, line.kbPerSec,
                           Microseconds(line.hasLatency, line.latencyP50).c_str(),
                           Microseconds(line.hasLatency, line.latencyP99).c_str(), how.c_str());
        }
        int32_t reported = static_cast<int32_t>(run.lines.size());
        text += Format("  Aggregate %.2f KB/s from %d of %d station%s", run.aggregate, reported, run.stations,
                       run.stations == 1 ? "" : "s");
        // With 4 stations started and 3 lines in the log, this adds "(1 counted out)".
        text += reported < run.stations ? Format(" (%d counted out)\n", run.stations - reported) : "\n";
        text += Format("  Start skew %.1f ms, all stations running for %.1f%% of the run\n", run.skewUs / 1000.0,
                       run.overlap * 100);
        text += run.clocksMeasured ? Format("  (clocks to the file server's within %.1f ms)\n", run.clockUncertaintyUs / 1000.0)
                                   : "  (not every station's clock was measured against the file server's)\n";
        if (run.previous >= 0) {
            // The '+' flag prints the sign of a gain too, so +3.2% and -3.2% are told apart at a
            // glance.
            text += Format("  Change %+.1f%% against %s\n", run.changePercent,
                           ReadableStart(runs[static_cast<size_t>(run.previous)].lines.front().start).c_str());
        } else {
            text += "  No earlier run with these parameters on this file system\n";
        }
        std::string warning = TogetherWarning(run);
        if (!warning.empty()) {
            // Wrapped at the last blank that keeps the line within 80 columns.
            std::string rest = "! " + std::string(1, static_cast<char>(warning[0] - 'a' + 'A')) + warning.substr(1) + ".";
            const char* indent = "  ";
            // A piece is at most 76 characters, so with the deeper indent of 4 it just fills 80
            // columns. The blank at the cut is dropped by the + 1 below. The loop counts on
            // finding a blank in that stretch, which the wording of the warning provides.
            while (rest.size() > 76) {
                size_t cut = rest.rfind(' ', 76);
                text += indent + rest.substr(0, cut) + "\n";
                rest = rest.substr(cut + 1);
                indent = "    ";
            }
            text += indent + rest + "\n";
        }
    }
    return text;
}

namespace {

// Lines cut to 80 columns: figures from a hostile log can be of any size.
std::string WithinColumns(const std::string& text) {
    std::string cut;
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find('\n', begin);
        // A last line without a newline runs to the end of the text and gains a newline below, so
        // every line of the result ends in one.
        if (end == std::string::npos) end = text.size();
        cut += text.substr(begin, std::min<size_t>(end - begin, 80)) + "\n";
        begin = end + 1;
    }
    return cut;
}

}  // namespace

std::string ReportText(const std::vector<GroupRun>& runs) {
    std::string text;
    // The blank line goes between runs, not before the first or after the last. The runs keep the
    // order of the list, while the page goes through it from the end.
    for (size_t index = 0; index < runs.size(); ++index) text += (index > 0 ? "\n" : "") + WithinColumns(RunBlock(runs, index));
    return text;
}
