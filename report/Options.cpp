// Parsing of the report's options.
#include "report/Options.h"

#include <vector>

#include "program/CommandLine.h"

namespace {

// The report's options, each stored into `o`.
std::vector<Option> ReportTable(ReportOptions* o) {
    // The handlers keep the pointer `o`, so the options object must outlive the table and every
    // use of it.
    return {
        {"json", 0, nullptr, "the group runs as JSON on standard output",
         [o](const std::string&, std::string*) {
             o->json = true;
             return true;
         }},
        {"html", 0, "FILE", "a page with plots (drawn by gnuplot) written to FILE",
         [o](const std::string& v, std::string* e) {
             // An empty name has to be refused here, because an empty `html` later stands for
             // "option not given".
             if (v.empty()) {
                 *e = "--html needs a file name";
                 return false;
             }
             o->html = v;
             return true;
         }},
    };
}

}  // namespace

// Everything is gathered in `parsed` and copied out only after the last check, so the caller's
// options stay untouched when the command line is refused.
bool ParseReportOptions(int argc, const char* const* argv, ReportOptions* options, std::string* error) {
    ReportOptions parsed;
    CommandLine line;
    if (!ParseCommandLine(argc, argv, ReportTable(&parsed), &line, error)) return false;
    // With three or more operands the message still names just the first two.
    if (line.operands.size() > 1) {
        *error = "only one log can be read at a time (\"" + line.operands[0] + "\" and \"" + line.operands[1] + "\")";
        return false;
    }
    if (!line.operands.empty()) {
        // An empty `log` means the default log, so an empty operand, as from an unset shell
        // variable in quotes, would silently read that one instead of the one meant.
        if (line.operands[0].empty()) {
            *error = "the log's name is empty";
            return false;
        }
        parsed.log = line.operands[0];
    }
    // Neither handler can see this conflict alone, so it is checked once both have stored their
    // values. The check applies whether or not --help or --version was given.
    if (parsed.json && !parsed.html.empty()) {
        *error = "--json and --html cannot be given together";
        return false;
    }
    parsed.help = line.help;
    parsed.version = line.version;
    *options = parsed;
    return true;
}

std::string ReportUsage() {
    // The table needs an object for its handlers to point at, even though only its names and help
    // texts are wanted here. Building the help from the parser's own table keeps the two in
    // agreement.
    ReportOptions unused;
    return "Usage: nptest-report [OPTION]... [LOG]\n"
           "Shows the results an nptest group keeps in its shared directory: one block\n"
           "per group run with each station's host, number, KB/s, transfer times and\n"
           "direct or cached transfers; the aggregate, how far apart the stations\n"
           "started and how much of the run they all ran at once; and the change\n"
           "against the previous run with the same parameters on the same file system.\n"
           "LOG is NET$TEST.LOG of the current directory by default, read after the\n"
           "part moved aside to NET$TEST.LOG.1.\n"
           "\n" +
           OptionsHelp(ReportTable(&unused)) +
           "\n"
           "Lines that are damaged are named on standard error and left out.\n"
           "Exit status: 0 when the log was read, 1 when it could not be, 2 for a bad\n"
           "option.\n";
}
