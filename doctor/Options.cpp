// Parsing of the doctor's options.
#include "doctor/Options.h"

#include <vector>

#include "program/CommandLine.h"

namespace {

constexpr int kMaxPeers = 64;
constexpr int kMaxWaitSeconds = 3600;

// The doctor's options, each stored into `o`: a further option is one more
// line here (and its field in DoctorOptions).
std::vector<Option> DoctorTable(DoctorOptions* o) {
    return {
        {"dir", 0, "DIR", "the directory to check (the same as giving DIR)", Directory("dir", &o->dir)},
        {"peers", 0, "N",
         "check across hosts too: run nptest-doctor --peers N on N\nworkstations (this one included) against the same "
         "share;\neach waits for the others, and all print the same verdict",
         Number(2, kMaxPeers, "--peers must be a number of doctors from 2 to 64 (this one included)", &o->peers)},
        {"wait", 0, "SECS", "how long to wait for the peers (default 120)",
         Number(1, kMaxWaitSeconds, "--wait must be a number of seconds from 1 to 3600", &o->waitSeconds)},
        {"json", 0, nullptr, "print one JSON object instead of the table", Flag(&o->json)},
    };
}

}  // namespace

bool ParseDoctorOptions(int argc, const char* const* argv, DoctorOptions* options, std::string* error) {
    DoctorOptions parsed;
    CommandLine line;
    if (!ParseCommandLine(argc, argv, DoctorTable(&parsed), &line, error)) return false;
    // The directory may also come as the one operand, as it always could.
    if (!line.operands.empty()) {
        if (line.operands.size() > 1 || !parsed.dir.empty()) {
            const std::string first = parsed.dir.empty() ? line.operands[0] : parsed.dir;
            const std::string second = parsed.dir.empty() ? line.operands[1] : line.operands[0];
            *error = "only one directory can be checked at a time (\"" + first + "\" and \"" + second + "\")";
            return false;
        }
        if (line.operands[0].empty()) {
            *error = "the directory name is empty";
            return false;
        }
        parsed.dir = line.operands[0];
    }
    parsed.help = line.help;
    parsed.version = line.version;
    *options = parsed;
    return true;
}

std::string DoctorUsage() {
    DoctorOptions unused;
    return "Usage: nptest-doctor [OPTION]... [DIR]\n"
           "Checks that the shared directory DIR (default: the current directory) keeps\n"
           "the byte-range locks, sharing modes and coherent reads that nptest stations\n"
           "rely on, and prints a table of checks. It uses files of its own in DIR\n"
           "(NET$DOC.*), never the stations' sync file, and removes them when it ends.\n"
           "\n" +
           OptionsHelp(DoctorTable(&unused)) +
           "\n"
           "Exit status: 0 when every check passed, 1 when any failed, 2 for a bad\n"
           "option or when a check could not be made, 128 + the signal after SIGINT,\n"
           "SIGTERM or SIGHUP.\n";
}
