// Figures of a group that must survive its start and its server: stations
// (synctool processes running the station's own join and transactions)
// started at one instant, and idle stations through a stopped brick.
//
//   bench_survival join-local N TRIALS          N stations, one local directory
//   bench_survival join-bed N TRIALS [HOSTS]    N stations on HOSTS test-bed hosts
//                                               (default N/5, at least 1), several
//                                               a host, as workstations run them
//   bench_survival outage N STOP_S TRIALS       N idle test-bed hosts; the brick
//                                               stopped STOP_S seconds each trial
//
// Each prints one line per trial and a summary: trials, fatal count, and
// p50/p99 of the join time (from the instant the join was sent to every
// station to each station's reply) or of the recovery time (from the
// brick's continue to each station's first completed transaction after it).
// The test bed must be up with enough hosts (scripts/netfs-testbed up N);
// NPTEST_SYNCTOOL and NPTEST_TESTBED name the tools, NETFS_INSTANCE the bed.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/netfs/Agent.h"
#include "tests/support/TestSupport.h"

namespace {

struct Totals {
    int trials = 0;
    int fatal = 0;
    int wrong = 0;  // numbers handed out twice, counts not exact
    std::vector<int64_t> ms;
};

void Summary(const char* what, const Totals& totals) {
    printf("%s: trials %d, fatal %d, wrong %d, p50 %lld ms, p99 %lld ms, max %lld ms (%zu stations in all)\n", what,
           totals.trials, totals.fatal, totals.wrong, static_cast<long long>(Percentile(totals.ms, 50)),
           static_cast<long long>(Percentile(totals.ms, 99)), static_cast<long long>(Percentile(totals.ms, 100)),
           totals.ms.size());
}

// The station reports one line; a fatal error ends it (no reply).
bool Alive(Agent& agent) { return Ask(agent, "now", 60000).rfind("ok ", 0) == 0; }

void JoinTrial(bool bed, int stations, int hosts, Totals& totals) {
    std::string dir;
    if (bed) {
        dir = MakeTestDir("join");
    } else {
        std::filesystem::path made = MakeScratchDir("join");
        dir = made.string();
    }
    std::deque<Agent> agents;
    KillAtExit cleanup{agents};
    for (int k = 1; k <= stations; ++k) {
        agents.push_back(bed ? StartStation(1 + (k - 1) % hosts, dir) : StartLocal(dir, k));
    }
    for (Agent& agent : agents) Alive(agent);  // every one started and waiting
    int64_t sent = NowMs();
    for (Agent& agent : agents) Send(agent, "join");
    std::set<int> numbers;
    int fatal = 0;
    for (Agent& agent : agents) {
        std::vector<std::string> reply = Words(Receive(agent, 60000));
        if (reply.size() != 2 || reply[0] != "ok") {
            ++fatal;
            continue;
        }
        numbers.insert(std::stoi(reply[1]));
        std::vector<std::string> at = Words(Ask(agent, "joined-at"));
        totals.ms.push_back(at.size() == 2 ? std::stoll(at[1]) - sent : NowMs() - sent);
    }
    int joined = stations - fatal;
    // Numbers handed out twice, and any number past the count (one lost).
    int duplicated = joined - static_cast<int>(numbers.size());
    bool exact = duplicated == 0 && (joined == 0 || *numbers.rbegin() == joined);
    std::string counts = joined > 0 ? Ask(agents.back(), "read") : "";
    printf("trial %d: %d of %d joined, %zu distinct numbers (%d handed out twice), record: %s\n", totals.trials + 1,
           joined, stations, numbers.size(), duplicated, counts.c_str());
    totals.fatal += fatal;
    if (!exact) ++totals.wrong;
    ++totals.trials;
    for (Agent& agent : agents) Kill(agent);
    if (bed) {
        RemoveTestDir(dir);
    } else {
        std::filesystem::remove_all(dir);
    }
}

pid_t BrickPid() {
    std::string instance = getenv("NETFS_INSTANCE") != nullptr ? getenv("NETFS_INSTANCE") : "0";
    std::string pid = CommandOutput("cat /run/gluster/vols/nptest" + instance + "/*.pid 2>/dev/null | head -1");
    return pid.empty() ? -1 : static_cast<pid_t>(std::stol(pid));
}

// Idle stations (a refresh every second, as at the prompt) through a brick
// stopped for `stopSeconds`: each must come back on its own, counts exact.
void OutageTrial(int stations, int stopSeconds, Totals& totals) {
    std::string dir = MakeTestDir("outage");
    std::deque<Agent> agents;
    KillAtExit cleanup{agents};
    for (int k = 1; k <= stations; ++k) agents.push_back(StartStation(k, dir));
    for (Agent& agent : agents) Ask(agent, "join");
    pid_t brick = BrickPid();
    if (brick <= 0) {
        printf("no brick found\n");
        exit(2);
    }
    const int idleSeconds = stopSeconds + 20;
    for (Agent& agent : agents) Send(agent, "idle " + std::to_string(idleSeconds) + " 0");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    kill(brick, SIGSTOP);
    int64_t stopped = NowMs();
    std::this_thread::sleep_for(std::chrono::seconds(stopSeconds));
    kill(brick, SIGCONT);
    int64_t resumed = NowMs();
    int fatal = 0;
    int64_t worst = 0;
    for (Agent& agent : agents) {
        LoadReport report = ParseLoadReport(Receive(agent, idleSeconds * 1000 + 120000));
        if (!report.valid) {
            ++fatal;
            continue;
        }
        // The refresh that met the stop took from about the stop to the
        // station's return: its end, after the continue, is the return.
        int64_t longest = 0;
        for (int64_t us : report.refreshUs) longest = std::max(longest, us / 1000);
        int64_t back = longest - (resumed - stopped);
        totals.ms.push_back(back > 0 ? back : 0);
        worst = std::max(worst, back);
    }
    std::string counts = fatal < stations ? Ask(agents.back(), "read") : "";
    std::string expected = "ok " + std::to_string(stations) + " " + std::to_string(stations);
    if (counts.rfind(expected, 0) != 0) ++totals.wrong;
    printf("trial %d: brick stopped %d s; %d of %d stations came back, the last %lld ms after the continue; "
           "record: %s\n",
           totals.trials + 1, stopSeconds, stations - fatal, stations, static_cast<long long>(worst), counts.c_str());
    totals.fatal += fatal;
    ++totals.trials;
    for (Agent& agent : agents) Stop(agent);
    RemoveTestDir(dir);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    signal(SIGPIPE, SIG_IGN);
    std::string mode = argc > 1 ? argv[1] : "";
    if ((mode == "join-local" || mode == "join-bed") && (argc == 4 || (argc == 5 && mode == "join-bed"))) {
        Totals totals;
        const int stations = atoi(argv[2]);
        const int hosts = argc == 5 ? atoi(argv[4]) : std::max(1, stations / 5);
        for (int trial = 0; trial < atoi(argv[3]); ++trial) JoinTrial(mode == "join-bed", stations, hosts, totals);
        Summary(mode == "join-bed" ? "simultaneous start, test bed" : "simultaneous start, local directory", totals);
        return totals.fatal == 0 && totals.wrong == 0 ? 0 : 1;
    }
    if (mode == "outage" && argc == 5) {
        Totals totals;
        for (int trial = 0; trial < atoi(argv[4]); ++trial) OutageTrial(atoi(argv[2]), atoi(argv[3]), totals);
        Summary("brick stopped under idle stations, time back after the continue", totals);
        return totals.fatal == 0 && totals.wrong == 0 ? 0 : 1;
    }
    fprintf(stderr, "usage: %s join-local N TRIALS | join-bed N TRIALS [HOSTS] | outage N STOP_SECONDS TRIALS\n", argv[0]);
    return 2;
}
