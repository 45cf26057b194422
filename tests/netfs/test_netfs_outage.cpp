// Stations on GlusterFS client mounts of their own through a server that
// stops answering, and past a station that loses its link while it holds
// the record lock. No station may end on its own, every one must come back
// within 10 s of the server's return (or of the server's release of the lost
// station's lock), and every count must come out exact.
//
// NETFS_OUTAGE_SECONDS sets how long the brick is stopped or the station
// cut off (default 12: past the lock's 9 s deadline, short of GlusterFS's
// 42 s ping timeout); NPTEST_AGENT names nptest-agent.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "tests/netfs/Agent.h"
#include "tests/support/TestSupport.h"

namespace {

const char kNotResponding[] = "File server not responding -- still trying";
const char kHeldElsewhere[] = "Sync record held by another station -- Esc gives up";

int EnvInt(const char* name, int fallback) {
    const char* value = getenv(name);
    return value != nullptr && value[0] != '\0' ? atoi(value) : fallback;
}

int OutageSeconds() { return EnvInt("NETFS_OUTAGE_SECONDS", 12); }
int Hosts() { return EnvInt("NETFS_STATIONS", 20); }

pid_t BrickPid() {
    std::string pid = CommandOutput("cat /run/gluster/vols/nptest" + std::to_string(EnvInt("NETFS_INSTANCE", 0)) +
                            "/*.pid 2>/dev/null | head -1");
    return pid.empty() ? -1 : static_cast<pid_t>(std::stol(pid));
}

// Stops the brick on construction and lets it go on at the latest when it
// goes out of scope, so that a failed assertion never leaves it stopped.
struct StoppedBrick {
    pid_t pid;
    int64_t stoppedAt = 0, resumedAt = 0;
    explicit StoppedBrick(pid_t brick) : pid(brick) {
        kill(pid, SIGSTOP);
        stoppedAt = NowMs();
    }
    void Resume() {
        if (resumedAt != 0) return;
        kill(pid, SIGCONT);
        resumedAt = NowMs();
    }
    ~StoppedBrick() { Resume(); }
};

std::string Testbed() { return getenv("NPTEST_TESTBED") != nullptr ? getenv("NPTEST_TESTBED") : "scripts/netfs-testbed"; }

// Cuts a station off the network, and heals it at the latest at scope end.
struct CutStation {
    int station;
    bool healed = false;
    explicit CutStation(int k) : station(k) {
        EXPECT_EQ(system(("'" + Testbed() + "' cut " + std::to_string(k)).c_str()), 0) << "cannot cut station " << k;
    }
    void Heal() {
        if (healed) return;
        healed = true;
        EXPECT_EQ(system(("'" + Testbed() + "' heal " + std::to_string(station)).c_str()), 0);
    }
    ~CutStation() { Heal(); }
};

std::string Counts(Agent& agent) {
    std::vector<std::string> words = Words(Ask(agent, "read"));
    return words.size() == 8 ? words[1] + " " + words[2] + " " + words[7] : "";
}

class NetfsOutage : public testing::Test {
protected:
    void SetUp() override { dir = MakeTestDir(testing::UnitTest::GetInstance()->current_test_info()->name()); }
    void TearDown() override {
        for (Agent& agent : agents) Kill(agent);
        RemoveTestDir(dir);
    }
    std::string dir;
    std::deque<Agent> agents;
};

// Idle stations refresh once a second and count down now and then, while
// the brick does not answer: each waits, tells the operator once the wait
// passes 9 s, and carries on as soon as the brick goes on.
TEST_F(NetfsOutage, IdleStationsCarryOnAfterAStoppedBrick) {
    const int stations = Hosts(), outage = OutageSeconds(), idle = outage + 15;
    for (int k = 1; k <= stations; ++k) agents.push_back(StartStation(k, dir));
    for (Agent& agent : agents) ASSERT_EQ(Words(Ask(agent, "join")).size(), 2u) << agent.label;
    ASSERT_EQ(Ask(agents[0], "setcount " + std::to_string(2 * stations)), "ok");
    pid_t brick = BrickPid();
    ASSERT_GT(brick, 0);
    for (Agent& agent : agents) Send(agent, "idle " + std::to_string(idle) + " 2");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    StoppedBrick stopped(brick);
    std::this_thread::sleep_for(std::chrono::seconds(outage));
    stopped.Resume();
    int64_t stoppedMs = stopped.resumedAt - stopped.stoppedAt;

    std::vector<int64_t> back;
    for (Agent& agent : agents) {
        LoadReport report = ParseLoadReport(Receive(agent, (idle + 120) * 1000));
        ASSERT_TRUE(report.valid) << agent.label << " did not carry on";
        int64_t longest = 0;
        for (int64_t us : report.refreshUs) longest = std::max(longest, us / 1000);
        for (int64_t us : report.decrementUs) longest = std::max(longest, us / 1000);
        back.push_back(std::max<int64_t>(0, longest - stoppedMs));
        if (outage >= 10) {
            // Every station had a request in flight within a second of the stop.
            ASSERT_GE(agent.notices.size(), 2u) << agent.label;
            EXPECT_EQ(agent.notices[0], kNotResponding) << agent.label;
            EXPECT_EQ(agent.notices.back(), "") << agent.label << ": the row is given back";
        }
    }
    printf("brick stopped %lld ms: %d stations back after the continue, p50 %lld ms, p99 %lld ms, max %lld ms\n",
           static_cast<long long>(stoppedMs), stations, static_cast<long long>(Percentile(back, 50)),
           static_cast<long long>(Percentile(back, 99)), static_cast<long long>(Percentile(back, 100)));
    EXPECT_LT(Percentile(back, 100), 10000);
    std::string expected = std::to_string(stations) + " " + std::to_string(stations) + " 0";
    EXPECT_EQ(Counts(agents[0]), expected);
    EXPECT_EQ(Counts(agents.back()), expected);
    for (Agent& agent : agents) EXPECT_EQ(Stop(agent), 0) << agent.label;
}

// A test runs on every station when the brick stops: the transfers wait,
// the run ends once the brick goes on, and the group finishes as usual.
TEST_F(NetfsOutage, RunningTestFinishesAfterAStoppedBrick) {
    const char* program = getenv("NPTEST_AGENT");
    ASSERT_TRUE(program != nullptr) << "NPTEST_AGENT names nptest-agent";
    const int stations = std::min(Hosts(), 6), outage = OutageSeconds();
    for (int k = 1; k <= stations; ++k) {
        agents.push_back(StartProgram(k,
                                        {program, "--dir", dir, "--start-when", std::to_string(stations), "--runs", "1",
                                         "--set", "rw=W,mode=S,size=4096,iterations=1000"},
                                        "agent " + std::to_string(k)));
        // One at a time, so that the first one sets the parameters before
        // the last one's arrival starts the test.
        for (std::string line; line.find("\"event\":\"joined\"") == std::string::npos;) {
            line = Receive(agents.back(), 60000);
            if (line.empty()) FAIL() << agents.back().label << " ended before it joined";
        }
    }
    pid_t brick = BrickPid();
    ASSERT_GT(brick, 0);
    for (std::string line; line.find("\"event\":\"run\"") == std::string::npos;) {
        line = Receive(agents[0], 60000);
        if (line.empty()) FAIL() << "no run";
    }
    StoppedBrick stopped(brick);
    std::this_thread::sleep_for(std::chrono::seconds(outage));
    stopped.Resume();
    std::vector<int64_t> done;
    for (Agent& agent : agents) {
        bool final = false, aggregate = false;
        while (!aggregate) {
            std::string line = Receive(agent, 120000);
            if (line.empty()) break;
            final = final || line.find("\"event\":\"final\"") != std::string::npos;
            aggregate = line.find("\"event\":\"aggregate\"") != std::string::npos;
        }
        EXPECT_TRUE(final) << agent.label << " did not finish its run";
        EXPECT_TRUE(aggregate) << agent.label << " did not reach the aggregate";
        done.push_back(NowMs() - stopped.resumedAt);
        // Every station's speed is in the aggregate it shows.
        Send(agent, "leave");
    }
    printf("a run through a brick stopped %d s: every station at the aggregate %lld ms after the continue\n", outage,
           static_cast<long long>(Percentile(done, 100)));
    EXPECT_LT(Percentile(done, 100), 10000 + 4000) << "the aggregate follows a 2 s pause after the wait";
    for (Agent& agent : agents) EXPECT_EQ(WaitExit(agent, 30000), 0) << agent.label;
}

// A station loses its link while it holds the record lock. The server keeps
// the lock until it gives that client up (when its keepalive finds the link
// dead); meanwhile the others wait, say who holds the record, and carry on
// the moment the server lets the lock go. If the link comes back first, the
// lost station still holds the lock and lets it go itself. Either way it
// comes back, and every decrement, its own included, lands once.
TEST_F(NetfsOutage, LostLockHolderIsWaitedOutAndComesBack) {
    const int outage = OutageSeconds();
    Agent& lost = agents.emplace_back(StartStation(1, dir));
    for (int k = 2; k <= 4; ++k) agents.push_back(StartStation(k, dir));
    for (Agent& agent : agents) ASSERT_EQ(Words(Ask(agent, "join")).size(), 2u) << agent.label;
    ASSERT_EQ(Ask(lost, "setcount 4"), "ok");
    ASSERT_EQ(Ask(lost, "lock").rfind("ok ", 0), 0u);
    int64_t cutAt = NowMs();
    std::vector<int64_t> done(3, -1);  // ms after the cut
    std::vector<std::thread> waits;
    CutStation cut(1);
    for (int i = 1; i < 4; ++i) Send(agents[i], "dec 1");
    for (int i = 1; i < 4; ++i) {
        waits.emplace_back([&, i] {
            std::string reply = Receive(agents[i], (outage + 180) * 1000);
            if (reply.rfind("ok ", 0) == 0) done[i - 1] = NowMs() - cutAt;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(int64_t{outage} * 1000 - (NowMs() - cutAt)));
    cut.Heal();
    int64_t healedAt = NowMs() - cutAt;
    // Back on the network, the lost station lets go of its lock, or of one
    // the server has dropped, and counts itself down like the others.
    std::string unlocked = Ask(lost, "unlock", 120000);
    int64_t unlockedAt = NowMs() - cutAt;
    EXPECT_EQ(unlocked.rfind("ok ", 0), 0u) << unlocked;
    for (std::thread& wait : waits) wait.join();
    EXPECT_EQ(Ask(lost, "dec 1", 120000), "ok 0");
    printf("lock holder cut off %lld ms, let go %lld ms after the cut; the others carried on %lld, %lld, %lld ms "
           "after the cut\n",
           static_cast<long long>(healedAt), static_cast<long long>(unlockedAt), static_cast<long long>(done[0]),
           static_cast<long long>(done[1]), static_cast<long long>(done[2]));
    for (int i = 1; i < 4; ++i) {
        ASSERT_GE(done[i - 1], 0) << agents[i].label << " did not carry on";
        // Freed by the server while the link was down, or by the station's own
        // release once it was back.
        if (done[i - 1] > healedAt) {
            EXPECT_LT(done[i - 1] - unlockedAt, 10000) << agents[i].label;
        }
        ASSERT_FALSE(agents[i].notices.empty()) << agents[i].label;
        EXPECT_EQ(agents[i].notices[0], kHeldElsewhere) << agents[i].label;
        EXPECT_EQ(agents[i].notices.back(), "") << agents[i].label;
    }
    EXPECT_EQ(Counts(agents[1]), "4 4 0");
    for (Agent& agent : agents) EXPECT_EQ(Stop(agent), 0) << agent.label;
}

// A station cut off in the middle of a transaction, past the server's
// timeout: the server drops its open and its lock, another station's
// transaction goes ahead, and once back the lost station's read meets the
// dropped open. It takes the lock again and makes its transaction whole,
// from the record as it is by then, instead of ending counted.
TEST_F(NetfsOutage, StationCutOffInATransactionFinishesItOnceBack) {
    const int outage = OutageSeconds();
    Agent& lost = agents.emplace_back(StartStation(1, dir));
    Agent& other = agents.emplace_back(StartStation(2, dir));
    ASSERT_EQ(Ask(lost, "join"), "ok 1");
    ASSERT_EQ(Ask(other, "join"), "ok 2");
    ASSERT_EQ(Ask(lost, "setcount 2"), "ok");
    ASSERT_EQ(Ask(lost, "lock").rfind("ok ", 0), 0u);
    {
        CutStation cut(1);
        // Granted once the server has given the lost client up.
        EXPECT_EQ(Ask(other, "dec 1", (outage + 60) * 1000), "ok 1");
        std::this_thread::sleep_for(std::chrono::seconds(outage));
    }
    EXPECT_EQ(Ask(lost, "held-dec", 120000), "ok 0");
    EXPECT_EQ(Counts(other), "2 2 0");
    for (Agent& agent : agents) EXPECT_EQ(Stop(agent), 0) << agent.label;
}

// The same cut between the transaction's read and its write: by the time
// the lost station can write again, the other station has changed the
// record, so its change cannot be made. It counts itself out of the group
// (and of the running countdown) before it ends, and nobody waits for it.
TEST_F(NetfsOutage, StationCutOffBeforeItsWriteCountsItselfOut) {
    const int outage = OutageSeconds();
    Agent& lost = agents.emplace_back(StartStation(1, dir));
    Agent& other = agents.emplace_back(StartStation(2, dir));
    ASSERT_EQ(Ask(lost, "join"), "ok 1");
    ASSERT_EQ(Ask(other, "join"), "ok 2");
    ASSERT_EQ(Ask(lost, "setcount 2"), "ok");
    ASSERT_EQ(Ask(lost, "lock").rfind("ok ", 0), 0u);
    ASSERT_EQ(Ask(lost, "held-read"), "ok 2");
    {
        CutStation cut(1);
        EXPECT_EQ(Ask(other, "dec 1", (outage + 60) * 1000), "ok 1");
        std::this_thread::sleep_for(std::chrono::seconds(outage));
    }
    Send(lost, "held-dec-write");
    EXPECT_EQ(WaitExit(lost, 120000), 255);
    EXPECT_EQ(Counts(other), "1 2 0");
    EXPECT_EQ(Stop(other), 0);
}

}  // namespace
