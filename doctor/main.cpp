// nptest-doctor: checks that a shared directory keeps the locks, sharing
// modes and coherent reads an nptest group relies on, on this host and,
// with --peers, across hosts; prints a table (or --json) and a verdict.
#include <string>

#include "doctor/Check.h"
#include "doctor/Files.h"
#include "doctor/Local.h"
#include "doctor/Options.h"
#include "doctor/Peers.h"
#include "doctor/Report.h"
#include "doctor/Shared.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Host.h"
#include "platform/LastError.h"
#include "platform/Mounts.h"
#include "platform/Process.h"
#include "program/CommandLine.h"
#include "program/FatalError.h"

namespace {

// A refusal: no place among the peers could be had.
constexpr int kBadUsage = 2;

void Say(const std::string& text) { StderrWrite(text.data(), text.size()); }
void Print(const std::string& text) { StdoutWrite(text.data(), text.size()); }

// Names this doctor's files apart from any other doctor's, on any host.
std::string Token() {
    // Host name and process id tell apart doctors running at the same moment; the clock reading
    // tells apart two runs that get the same process id one after the other.
    std::string seed = HostName() + "/" + std::to_string(ProcessId()) + "/" + std::to_string(MonotonicMicroseconds());
    uint32_t hash = 2166136261u;
    // FNV-1a over the seed's bytes: xor first, then multiply, with the 32-bit unsigned product
    // wrapping by design. The unsigned char keeps bytes above 127 from being sign-extended into
    // the hash.
    for (unsigned char c : seed) hash = (hash ^ c) * 16777619u;
    static const char kHex[] = "0123456789ABCDEF";
    std::string token;
    // Takes four bits at a time from the top, so the token always has eight digits, leading zeros
    // included: 0x2A gives "0000002A".
    for (int shift = 28; shift >= 0; shift -= 4) token += kHex[(hash >> shift) & 0xF];
    return token;
}

// The files go first because nothing after ProcessExit runs.
[[noreturn]] void End(int status) {
    RemoveOwnFiles();
    ProcessExit(status);
}

// Polled between the long steps of main, so a termination request ends the doctor there, with its
// files removed and no report printed.
void EndIfInterrupted() {
    if (PendingTermination() != 0) End(LeavingStatus());
}

}  // namespace

int main(int argc, char** argv) {
    DoctorOptions options;
    std::string error;
    bool parsed = ParseDoctorOptions(argc, argv, &options, &error);
    // A negative status means go on; any other is the exit status, returned before a token or a
    // check exists, so there is nothing to remove.
    int status = OpenProgram({.program = "nptest-doctor",
                              .error = parsed ? "" : error,
                              .help = options.help,
                              .version = options.version,
                              .usage = DoctorUsage(),
                              .dir = options.dir});
    if (status >= 0) return status;
    PlatformStart();
    DoctorReport report;
    report.directory = CurrentDirectory();
    report.host = HostName();
    const std::string token = Token();
    ShareKind kind = ShareKind::kOther;
    // Also sets `kind`, which the checks across hosts need later, so the local checks have to run
    // first.
    report.local = LocalChecks(token, &kind);
    EndIfInterrupted();
    if (options.peers == 0) {
        report.shared = SharedChecksNotRun();
    } else {
        report.peers = options.peers;
        PeerGroup group;
        std::string problem;
        bool usage = false;
        if (!JoinPeers(options.peers, options.waitSeconds, token, &group, &problem, &usage)) {
            // Looked at before the failure is reported, so that a join cut short by a signal ends
            // with the leaving status and not as a peer problem.
            EndIfInterrupted();
            Say("nptest-doctor: " + problem + "\n");
            if (usage) End(kBadUsage);
            report.shared = SharedChecksNotRun();
            // Without the peers the local results still count: the report keeps its shared rows,
            // each marked as undecided with the reason in place of a figure.
            for (DoctorCheck& check : report.shared) {
                check.outcome = CheckOutcome::kCannotTell;
                check.figure = problem;
            }
        } else {
            report.self = group.self;
            report.shared = SharedChecks(group, report.local, kind, &report.hosts);
            EndIfInterrupted();
        }
    }
    // Done by hand here, not through End, since the exit status comes from the finished report.
    RemoveOwnFiles();
    Print(options.json ? ReportJson(report) : ReportTable(report));
    ProcessExit(VerdictStatus(JudgeReport(report)));
}
