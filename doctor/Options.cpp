// Parsing of the doctor's options.
#include "doctor/Options.h"

#include "program/CommandLine.h"

namespace {

constexpr int kMaxPeers = 64;
constexpr int kMaxWaitSeconds = 3600;

}  // namespace

bool ParseDoctorOptions(int argc, const char* const* argv, DoctorOptions* options, std::string* error) {
    DoctorOptions parsed;
    bool dirGiven = false;
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            if (dirGiven) {
                *error = "only one directory can be checked at a time (\"" + parsed.dir + "\" and \"" + arg + "\")";
                return false;
            }
            if (arg.empty()) {
                *error = "the directory name is empty";
                return false;
            }
            parsed.dir = arg;
            dirGiven = true;
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        std::string name, value;
        bool hasInline = SplitLongOption(arg, &name, &value);
        bool takesValue = name == "--peers" || name == "--wait";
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
        if (name == "--help") {
            parsed.help = true;
        } else if (name == "--version") {
            parsed.version = true;
        } else if (name == "--json") {
            parsed.json = true;
        } else if (name == "--peers") {
            if (!ParseDecimal(value, 2, kMaxPeers, &parsed.peers)) {
                *error = "--peers must be a number of doctors from 2 to 64 (this one included), not \"" + value + "\"";
                return false;
            }
        } else if (name == "--wait") {
            if (!ParseDecimal(value, 1, kMaxWaitSeconds, &parsed.waitSeconds)) {
                *error = "--wait must be a number of seconds from 1 to 3600, not \"" + value + "\"";
                return false;
            }
        } else {
            *error = "unknown option " + arg;
            return false;
        }
    }
    *options = parsed;
    return true;
}

const char* DoctorUsage() {
    return "Usage: nptest-doctor [OPTION]... [DIR]\n"
           "Checks that the shared directory DIR (default: the current directory) keeps\n"
           "the byte-range locks, sharing modes and coherent reads that nptest stations\n"
           "rely on, and prints a table of checks. It uses files of its own in DIR\n"
           "(NET$DOC.*), never the stations' sync file, and removes them when it ends.\n"
           "\n"
           "  --peers N     check across hosts too: run nptest-doctor --peers N on N\n"
           "                workstations (this one included) against the same share;\n"
           "                each waits for the others, and all print the same verdict\n"
           "  --wait SECS   how long to wait for the peers (default 120)\n"
           "  --json        print one JSON object instead of the table\n"
           "  --help        show this text and exit\n"
           "  --version     show the version and exit\n"
           "\n"
           "Exit status: 0 when every check passed, 1 when any failed, 2 for a bad\n"
           "option or when a check could not be made, 128 + the signal after SIGINT,\n"
           "SIGTERM or SIGHUP.\n";
}
