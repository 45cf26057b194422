// Twenty stations on one local sync file, each running a refresh or a
// decrement every 50 ms (twenty times an idle station's rate) for 30 s: no
// station may fail, and the countdown must come out exact.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/netfs/Agent.h"

namespace {

constexpr int kStations = 20;
constexpr int kSeconds = 30;
constexpr int kPeriodMs = 50;
// Twenty stations at 20 transactions a second for 30 s make about 12000, so even if all were
// decrements the countdown would stay well above 0.
constexpr int kStart = 30000;

TEST(LocalContention, TwentyStationsEveryFiftyMilliseconds) {
    std::filesystem::path dir = std::filesystem::path(NPTEST_BINARY_DIR) / "tests" /
                                ("local-contention-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::deque<Agent> agents;
    // Declared after the deque, so it is destroyed first, while the agents it refers to still
    // exist, even when an ASSERT returns early.
    KillAtExit guard{agents};
    for (int i = 1; i <= kStations; ++i) agents.push_back(StartLocal(dir.string(), i));
    ASSERT_EQ(Ask(agents[0], "join"), "ok 1");
    // Station 1 has joined alone to be sure of number 1. The rest join at once, in no fixed order,
    // so only the two-word shape of their replies is checked.
    for (int i = 1; i < kStations; ++i) Send(agents[i], "join");
    for (int i = 1; i < kStations; ++i) ASSERT_EQ(Words(Receive(agents[i])).size(), 2u) << agents[i].label;
    ASSERT_EQ(Ask(agents[0], "setcount " + std::to_string(kStart)), "ok");

    // Every station is set going before any report is awaited; asking them one by one would leave
    // no contention.
    for (Agent& agent : agents) Send(agent, "hammer " + std::to_string(kSeconds) + " " + std::to_string(kPeriodMs));
    std::vector<int64_t> all;
    int decrements = 0;
    for (Agent& agent : agents) {
        // Waits up to 90 s: the 30 s of load plus 60 s of slack.
        LoadReport report = ParseLoadReport(Receive(agent, kSeconds * 1000 + 60000));
        ASSERT_TRUE(report.valid) << agent.label << " failed or gave a malformed report";
        decrements += report.decrements;
        all.insert(all.end(), report.refreshUs.begin(), report.refreshUs.end());
        all.insert(all.end(), report.decrementUs.begin(), report.decrementUs.end());
    }
    printf("%s\n", LatencyLine("local file, 20 stations every 50 ms, any transaction", all).c_str());
    ASSERT_LT(decrements, kStart) << "the countdown would have reached 0 and stopped counting";

    std::vector<std::string> record = Words(Ask(agents[0], "read"));
    ASSERT_EQ(record.size(), 8u);
    // With 6000 decrements reported, 24000 must remain; a lost update would leave more.
    EXPECT_EQ(record[1] + " " + record[2] + " " + record[7], "20 20 " + std::to_string(kStart - decrements));
    for (Agent& agent : agents) EXPECT_EQ(Ask(agent, "leave"), "ok") << agent.label;
    // Checked before the agents are stopped, so the last leave itself must have removed the file.
    EXPECT_FALSE(std::filesystem::exists(dir / "NET$TEST.SYN"));
    for (Agent& agent : agents) EXPECT_EQ(Stop(agent), 0) << agent.label;
    std::filesystem::remove_all(dir);
}

}  // namespace
