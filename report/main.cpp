// nptest-report: the results an nptest group keeps in its shared directory
// (NET$TEST.LOG), as a text table, as JSON (--json) or as a page with plots
// (--html FILE).
#include <string>
#include <vector>

#include "platform/Command.h"
#include "platform/Files.h"
#include "platform/Mounts.h"
#include "platform/Process.h"
#include "program/CommandLine.h"
#include "report/Html.h"
#include "report/Json.h"
#include "report/Options.h"
#include "report/Text.h"
#include "results/GroupRuns.h"
#include "results/ResultsLog.h"

namespace {

// Turns the results log into one of three reports. The options pick the log and the form;
// ReadLogFile fills one LogReading, GroupLogLines gathers its lines into runs, and a single report
// function renders them. Messages go to stderr and the text or JSON report to stdout, so a
// redirected report holds no warnings.
constexpr int kUnreadable = 1;

void Say(const std::string& text) { StderrWrite(text.data(), text.size()); }
void Print(const std::string& text) { StdoutWrite(text.data(), text.size()); }

}  // namespace

int main(int argc, char** argv) {
    ReportOptions options;
    std::string error;
    bool parsed = ParseReportOptions(argc, argv, &options, &error);
    int status = OpenProgram({.program = "nptest-report",
                              .error = parsed ? "" : error,
                              .help = options.help,
                              .version = options.version,
                              .usage = ReportUsage(),
                              .dir = ""});
    // A negative status means go on; zero or more is the exit code, returned before the log is
    // opened.
    if (status >= 0) return status;

    LogReading reading;
    std::string title;
    if (options.log.empty()) {
        // The part moved aside first: it holds the older lines.
        if (FileExists(kRotatedLogName) == 1 && !ReadLogFile(kRotatedLogName, &reading, &error)) {
            // Only a warning: the current log can still give a report without the older lines.
            Say("nptest-report: " + error + "\n");
        }
        if (!ReadLogFile(kLogName, &reading, &error)) {
            Say("nptest-report: " + error + "\n");
            return kUnreadable;
        }
        title = CurrentDirectory() + "/" + kLogName;
    } else {
        if (!ReadLogFile(options.log.c_str(), &reading, &error)) {
            Say("nptest-report: " + error + "\n");
            return kUnreadable;
        }
        title = options.log;
    }
    for (const std::string& message : reading.skipped) Say("nptest-report: " + Printable(message, 200) + "\n");
    // Grouped only after both files are read, so a run whose lines were split by the move aside
    // comes out as one.
    std::vector<GroupRun> runs = GroupLogLines(reading.lines);

    if (options.json) {
        Print(ReportJson(runs, reading.skipped));
    } else if (!options.html.empty()) {
        std::string page;
        // The page is built whole in memory first, so a failure here leaves the file at
        // options.html untouched.
        if (!ReportHtml(runs, reading.skipped, title, &page, &error)) {
            Say("nptest-report: " + error + "\n");
            return kUnreadable;
        }
        if (!ReplaceFile(options.html, page, &error)) {
            Say("nptest-report: " + options.html + ": " + error + "\n");
            return kUnreadable;
        }
    } else if (runs.empty()) {
        // An empty log is no failure: the status stays 0.
        Print("No group runs in the log.\n");
    } else {
        Print(ReportText(runs));
    }
    return 0;
}
