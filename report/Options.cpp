// Parsing of the report's options, GNU style: long options, "--name=VALUE"
// or "--name VALUE", "--" ending them, one operand (the log).
#include "report/Options.h"

#include "program/CommandLine.h"

bool ParseReportOptions(int argc, const char* const* argv, ReportOptions* options, std::string* error) {
    ReportOptions parsed;
    bool logGiven = false;
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            if (logGiven) {
                *error = "only one log can be read at a time (\"" + parsed.log + "\" and \"" + arg + "\")";
                return false;
            }
            if (arg.empty()) {
                *error = "the log's name is empty";
                return false;
            }
            parsed.log = arg;
            logGiven = true;
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        std::string name, value;
        bool hasInline = SplitLongOption(arg, &name, &value);
        bool takesValue = name == "--html";
        if (!takesValue && hasInline) {
            *error = name + " takes no value";
            return false;
        }
        if (takesValue && !hasInline) {
            if (i + 1 >= argc) {
                *error = name + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        if (name == "--help" || name == "-h") {
            parsed.help = true;
        } else if (name == "--version" || name == "-V") {
            parsed.version = true;
        } else if (name == "--json") {
            parsed.json = true;
        } else if (name == "--html") {
            if (value.empty()) {
                *error = "--html needs a file name";
                return false;
            }
            parsed.html = value;
        } else {
            *error = "unknown option " + arg;
            return false;
        }
    }
    if (parsed.json && !parsed.html.empty()) {
        *error = "--json and --html cannot be given together";
        return false;
    }
    *options = parsed;
    return true;
}

const char* ReportUsage() {
    return "Usage: nptest-report [OPTION]... [LOG]\n"
           "Shows the results an nptest group keeps in its shared directory: one block\n"
           "per group run with each station's host, number, KB/s, transfer times and\n"
           "direct or cached transfers; the aggregate, how far apart the stations\n"
           "started and how much of the run they all ran at once; and the change\n"
           "against the previous run with the same parameters on the same file system.\n"
           "LOG is NET$TEST.LOG of the current directory by default, read after the\n"
           "part moved aside to NET$TEST.LOG.1.\n"
           "\n"
           "  --json         the group runs as JSON on standard output\n"
           "  --html FILE    a page with plots (drawn by gnuplot) written to FILE\n"
           "  -h, --help     show this text and exit\n"
           "  -V, --version  show the version and exit\n"
           "\n"
           "Lines that are damaged are named on standard error and left out.\n"
           "Exit status: 0 when the log was read, 1 when it could not be, 2 for a bad\n"
           "option.\n";
}
