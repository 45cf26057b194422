// The report's command line.
#pragma once
#include <string>

struct ReportOptions {
    std::string log;     // the log to read; empty: the current directory's, with the one moved aside
    bool json = false;   // --json: the group runs as JSON on standard output
    std::string html;    // --html FILE: the page written to FILE
    bool help = false;
    bool version = false;
};

// False with `error` set for a command line that cannot be followed.
bool ParseReportOptions(int argc, const char* const* argv, ReportOptions* options, std::string* error);
std::string ReportUsage();
