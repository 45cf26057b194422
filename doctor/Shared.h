// The checks across hosts, made together by every doctor of a group: locked
// increments from every host, a write under the lock seen by every other
// host's next locked read and next refresh, a lock held at one host refused
// at every other, the sharing modes across hosts, and groups started at one
// instant, two stations a host, each station counted. Every doctor then
// publishes what it saw and reads what the others saw, so that each judges
// from the same figures and prints the same verdict.
#pragma once
#include <string>
#include <vector>

#include "doctor/Check.h"
#include "doctor/Mount.h"
#include "doctor/Peers.h"

// The checks across hosts, in the order shown; `local` is this host's own
// checks (passed on to the others), `hosts` gets every host's.
std::vector<DoctorCheck> SharedChecks(const PeerGroup& group, const std::vector<DoctorCheck>& local, ShareKind kind,
                                      std::vector<HostSummary>* hosts);

// The checks across hosts as shown without peers.
std::vector<DoctorCheck> SharedChecksNotRun();

// What one doctor saw, as it publishes it. Exposed for tests: the text
// comes from another host and may be anything.
struct PeerFigures {
    std::string host;
    int pid = 0;
    long increments = 0;   // made by this host
    long finalCount = -1;  // the counter it read once every host was done
    long lockedReads = 0, lockedStale = 0;
    long refreshReads = 0, refreshStale = 0;
    long lockTries = 0, lockGranted = 0, probeMissed = 0;
    long modeTries = 0, modeGranted = 0;
    long joins = 0, joinsCounted = 0;  // made by this host; the counts it read, summed over the rounds
    // The file server's clock less this host's, from the server's time stamp
    // of a write, and how far the estimate may be off; every station's start
    // second comes from its own clock.
    bool clockMeasured = false;
    long clockOffsetUs = 0, clockUncertaintyUs = 0;
    std::string problem;  // why it could not finish; empty when it did
    int followed = 0;     // the place whose doctor's giving up stopped this one; 0: its own cause
    std::vector<DoctorCheck> checks;  // its own checks: name, outcome, figure
};
std::string FormatPeerFigures(const PeerFigures& figures);
// False for a text that is not whole (no closing line) or not understood.
bool ParsePeerFigures(const std::string& text, PeerFigures* figures);
// A difference between two hosts' clocks beyond this fails: the stations of
// a group each read the agreed start second on their own clock.
constexpr long kClockToleranceUs = 50000;
// The checks across hosts from every host's figures (by place).
std::vector<DoctorCheck> JudgePeers(const std::vector<PeerFigures>& all, ShareKind kind);
