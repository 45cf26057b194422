// Twenty stations on GlusterFS client mounts of their own, idle at the
// parameter screen for a minute: each refreshes right after every change of
// the wall clock's seconds value, so all of them reach for the lock in the
// same few milliseconds, and each counts the countdown down now and then.
// No station may fail, and every count must come out exact.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "tests/netfs/Agent.h"

namespace {

constexpr int kStations = 20;
constexpr int kSeconds = 60;
constexpr int kDecrementsEach = 10;
constexpr int kLeftOver = 100;

TEST(NetfsSoak, TwentyIdleStationsRefreshEverySecond) {
    std::string dir = MakeTestDir("soak");
    std::deque<Agent> agents;
    KillAtExit guard{agents};
    for (int host = 1; host <= kStations; ++host) agents.push_back(StartStation(host, dir));
    // The first station makes the group; the others join all at once.
    ASSERT_EQ(Ask(agents[0], "join"), "ok 1");
    for (int i = 1; i < kStations; ++i) Send(agents[i], "join");
    std::vector<bool> taken(kStations + 1, false);
    for (int i = 1; i < kStations; ++i) {
        std::vector<std::string> reply = Words(Receive(agents[i]));
        ASSERT_EQ(reply.size(), 2u) << agents[i].label;
        int number = std::stoi(reply[1]);
        ASSERT_TRUE(number >= 2 && number <= kStations && !taken[number]) << number;
        taken[number] = true;
    }
    const int start = kStations * kDecrementsEach + kLeftOver;
    ASSERT_EQ(Ask(agents[0], "setcount " + std::to_string(start)), "ok");

    for (Agent& agent : agents) Send(agent, "idle " + std::to_string(kSeconds) + " " + std::to_string(kDecrementsEach));
    std::vector<int64_t> refreshUs, decrementUs;
    int refreshes = 0;
    for (Agent& agent : agents) {
        LoadReport report = ParseLoadReport(Receive(agent, kSeconds * 1000 + 60000));
        ASSERT_TRUE(report.valid) << agent.label << " failed or gave a malformed report";
        EXPECT_EQ(report.decrements, kDecrementsEach) << agent.label;
        EXPECT_GE(report.refreshes, kSeconds - 2) << agent.label << " missed seconds";
        refreshes += report.refreshes;
        refreshUs.insert(refreshUs.end(), report.refreshUs.begin(), report.refreshUs.end());
        decrementUs.insert(decrementUs.end(), report.decrementUs.begin(), report.decrementUs.end());
    }
    printf("%s\n", LatencyLine("GlusterFS, 20 idle stations, refresh", refreshUs).c_str());
    printf("%s\n", LatencyLine("GlusterFS, 20 idle stations, decrement", decrementUs).c_str());
    std::vector<int64_t> all = refreshUs;
    all.insert(all.end(), decrementUs.begin(), decrementUs.end());
    printf("%s\n", LatencyLine("GlusterFS, 20 idle stations, any transaction", all).c_str());
    RecordProperty("refreshes", refreshes);

    std::vector<std::string> record = Words(Ask(agents[kStations - 1], "read"));
    ASSERT_EQ(record.size(), 8u);
    EXPECT_EQ(record[1] + " " + record[2] + " " + record[7],
              "20 20 " + std::to_string(kLeftOver));
    for (Agent& agent : agents) EXPECT_EQ(Ask(agent, "leave"), "ok") << agent.label;
    EXPECT_EQ(RunOnStation(1, "test ! -e " + dir + "/NET\\$TEST.SYN"), 0) << "the last station did not remove the file";
    for (Agent& agent : agents) EXPECT_EQ(Stop(agent), 0) << agent.label;
    RemoveTestDir(dir);
}

}  // namespace
