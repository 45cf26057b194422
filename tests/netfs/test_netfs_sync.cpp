// The sync file's transactions between stations on separate GlusterFS client
// mounts, each in its own network namespace: joining and leaving, the start
// countdown, published speeds, and the record lock's waiting.
#include <signal.h>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "tests/netfs/Agent.h"
#include "tests/support/TestSupport.h"

namespace {

// The shared record as "read" prints it: station, maxStation, readWrite,
// overlaySequential, recordSize, iterations, startTest.
std::vector<std::string> Record(Agent& agent) {
    std::vector<std::string> words = Words(Ask(agent, "read"));
    EXPECT_EQ(words.size(), 8u);
    if (!words.empty()) words.erase(words.begin());
    return words;
}

std::string Counts(Agent& agent) {
    std::vector<std::string> record = Record(agent);
    return record.size() == 7 ? record[0] + " " + record[1] + " " + record[6] : "";
}

class NetfsSync : public testing::Test {
protected:
    void SetUp() override { dir = MakeTestDir(testing::UnitTest::GetInstance()->current_test_info()->name()); }
    void TearDown() override {
        for (Agent& agent : agents) Kill(agent);
        RemoveTestDir(dir);
    }
    Agent& Station(int host) {
        agents.push_back(StartStation(host, dir));
        return agents.back();
    }
    std::string dir;
    std::deque<Agent> agents;  // stable references as stations are added
};

TEST_F(NetfsSync, JoinAndLeaveAcrossMounts) {
    Agent& a = Station(1);
    Agent& b = Station(2);
    Agent& c = Station(3);
    ASSERT_EQ(Ask(a, "join"), "ok 1");
    EXPECT_EQ(Ask(a, "bytes"), "ok 01 00 01 00 57 4F 00 10 01 00 00 00 FF 00 00 00 00");
    ASSERT_EQ(Ask(b, "join"), "ok 2");
    ASSERT_EQ(Ask(c, "join"), "ok 3");
    EXPECT_EQ(Counts(a), "3 3 0");
    EXPECT_EQ(Ask(a, "bytes"),
              "ok 03 00 03 00 57 4F 00 10 01 00 00 00 FF 00 00 00 00 FF 00 00 00 00 FF 00 00 00 00");

    // Station 2 leaves; a newcomer on its mount gets 4, and 2's record stays
    // in the file with zeros.
    ASSERT_EQ(Ask(b, "leave"), "ok");
    Agent& d = Station(2);
    ASSERT_EQ(Ask(d, "join"), "ok 4");
    EXPECT_EQ(Counts(c), "3 4 0");
    EXPECT_EQ(Ask(c, "bytes"), "ok 03 00 04 00 57 4F 00 10 01 00 00 00 FF 00 00 00 00 00 00 00 00 00 FF 00 00 00 00"
                               " FF 00 00 00 00");

    // The last one to leave removes the file, whatever mount it is on.
    ASSERT_EQ(Ask(a, "leave"), "ok");
    ASSERT_EQ(Ask(d, "leave"), "ok");
    EXPECT_EQ(Ask(c, "size NET$TEST.SYN"), "ok 32") << "still open at C: not deleted";
    ASSERT_EQ(Ask(c, "leave"), "ok");
    EXPECT_EQ(Ask(a, "size NET$TEST.SYN"), "err -1");
    for (Agent& agent : agents) EXPECT_EQ(Stop(agent), 0) << agent.label;
}

// Once a group exists, stations on different mounts that join at the same
// moment each get a number of their own. (Into an empty directory they may
// not: a shared open that meets another station's exclusive create fails, as
// it does on any server.)
TEST_F(NetfsSync, SimultaneousJoinsGetDistinctNumbers) {
    constexpr int kHosts = 6;
    for (int host = 1; host <= kHosts; ++host) Station(host);
    ASSERT_EQ(Ask(agents[0], "join"), "ok 1");
    for (int i = 1; i < kHosts; ++i) Send(agents[i], "join");
    std::vector<bool> taken(kHosts + 1, false);
    for (int i = 1; i < kHosts; ++i) {
        std::vector<std::string> reply = Words(Receive(agents[i]));
        ASSERT_EQ(reply.size(), 2u) << agents[i].label;
        int number = std::stoi(reply[1]);
        ASSERT_TRUE(number >= 2 && number <= kHosts) << number;
        EXPECT_FALSE(taken[number]) << "number " << number << " handed out twice";
        taken[number] = true;
    }
    EXPECT_EQ(Counts(agents[0]), "6 6 0");
    for (Agent& agent : agents) EXPECT_EQ(Stop(agent), 0) << agent.label;
}

// Three processes, two on one mount and one on the other, count the same
// countdown down at once: every decrement lands.
TEST_F(NetfsSync, DecrementsFromBothSidesAreNeverLost) {
    constexpr int kStart = 30000, kEach = 300;
    Agent& a = Station(1);
    Agent& a2 = Station(1);
    Agent& b = Station(2);
    for (Agent* agent : {&a, &a2, &b}) ASSERT_EQ(Words(Ask(*agent, "join")).size(), 2u);
    ASSERT_EQ(Ask(a, "setcount " + std::to_string(kStart)), "ok");
    for (Agent* agent : {&a, &a2, &b}) Send(*agent, "dec " + std::to_string(kEach));
    for (Agent* agent : {&a, &a2, &b}) EXPECT_EQ(Receive(*agent).rfind("ok ", 0), 0u) << agent->label;
    std::string expected = "3 3 " + std::to_string(kStart - 3 * kEach);
    EXPECT_EQ(Counts(b), expected);
    EXPECT_EQ(Counts(a), expected);
    for (Agent& agent : agents) EXPECT_EQ(Stop(agent), 0) << agent.label;
}

// The protocol of a run: a start request becomes the number of stations,
// each station writes its speed and only then counts itself off, and once
// the countdown is 0 each reads the other's speed exactly. Several rounds,
// so a stale copy of an earlier round would show.
TEST_F(NetfsSync, PublishedSpeedsAreReadBackExactly) {
    Agent& a = Station(1);
    Agent& b = Station(2);
    ASSERT_EQ(Ask(a, "join"), "ok 1");
    ASSERT_EQ(Ask(b, "join"), "ok 2");
    const int32_t speeds[][2] = {{12345, 987654}, {2147483647, 1}, {16909060, 0}, {-1, 55555}};
    for (const auto& pair : speeds) {
        SCOPED_TRACE(std::to_string(pair[0]) + " / " + std::to_string(pair[1]));
        std::vector<std::string> started = Words(Ask(b, "start"));
        ASSERT_EQ(started.size(), 8u);
        EXPECT_EQ(started[7], "2") << "a start request becomes the number of stations";
        EXPECT_EQ(Counts(a), "2 2 2");
        ASSERT_EQ(Ask(a, "speed " + std::to_string(pair[0])), "ok");
        EXPECT_EQ(Ask(a, "dec 1"), "ok 1");
        ASSERT_EQ(Ask(b, "speed " + std::to_string(pair[1])), "ok");
        EXPECT_EQ(Ask(b, "dec 1"), "ok 0");
        EXPECT_EQ(Counts(a), "2 2 0");
        EXPECT_EQ(Ask(a, "record 2"), "ok 255 " + std::to_string(pair[1]));
        EXPECT_EQ(Counts(b), "2 2 0");
        EXPECT_EQ(Ask(b, "record 1"), "ok 255 " + std::to_string(pair[0]));
    }
    for (Agent& agent : agents) EXPECT_EQ(Stop(agent), 0) << agent.label;
}

// A group on four mounts that mixes stations refreshing without the lock
// with stations that lock for every refresh (hosts 2 and 4): they count each
// other, every change made at either kind reads back at all, a start request
// becomes the count of the group, the speeds of all read back exactly, and
// refreshes of both kinds running alongside decrements lose none of them.
TEST_F(NetfsSync, MixedGroupJoinsChangesStartsAndAggregates) {
    constexpr int kHosts = 4;
    for (int host = 1; host <= kHosts; ++host) {
        Agent& agent = Station(host);
        if (host % 2 == 0) {
            ASSERT_EQ(Ask(agent, "locking 1"), "ok");
        }
        ASSERT_EQ(Ask(agent, "join"), "ok " + std::to_string(host));
    }
    for (Agent& agent : agents) EXPECT_EQ(Counts(agent), "4 4 0") << agent.label;

    const std::pair<int, std::string> changes[] = {{1, "R S 512 7"}, {2, "W O 4096 1000"}};
    for (const auto& [by, parameters] : changes) {
        SCOPED_TRACE("published at host " + std::to_string(by + 1));
        Ask(agents[by], "publish " + parameters);
        for (Agent& agent : agents) EXPECT_EQ(Ask(agent, "read"), "ok 4 4 " + parameters + " 0") << agent.label;
    }

    for (int starter : {1, 2}) {
        SCOPED_TRACE("F1 at host " + std::to_string(starter + 1));
        EXPECT_EQ(Words(Ask(agents[starter], "start")).back(), "4");
        for (Agent& agent : agents) EXPECT_EQ(Counts(agent), "4 4 4") << agent.label;
        for (int i = 0; i < kHosts; ++i) {
            ASSERT_EQ(Ask(agents[i], "speed " + std::to_string(1000 * starter + 111 * (i + 1))), "ok");
            Ask(agents[i], "dec 1");
        }
        for (Agent& agent : agents) {
            EXPECT_EQ(Counts(agent), "4 4 0") << agent.label;
            for (int n = 1; n <= kHosts; ++n) {
                EXPECT_EQ(Ask(agent, "record " + std::to_string(n)), "ok 255 " + std::to_string(1000 * starter + 111 * n))
                    << agent.label << " reading station " << n;
            }
        }
    }

    constexpr int kStart = 20000;
    ASSERT_EQ(Ask(agents[0], "setcount " + std::to_string(kStart)), "ok");
    for (Agent& agent : agents) Send(agent, "hammer 3 20");
    int decrements = 0;
    for (Agent& agent : agents) {
        LoadReport report = ParseLoadReport(Receive(agent));
        ASSERT_TRUE(report.valid) << agent.label;
        EXPECT_GT(report.refreshes, 0) << agent.label;
        decrements += report.decrements;
    }
    for (Agent& agent : agents) EXPECT_EQ(Counts(agent), "4 4 " + std::to_string(kStart - decrements)) << agent.label;
    for (Agent& agent : agents) EXPECT_EQ(Stop(agent), 0) << agent.label;
}

// A lock held on one mount makes the other wait, and the waiter gets it as
// soon as it is let go, not at some later attempt.
TEST_F(NetfsSync, LockHeldOnOneMountIsWaitedForAndGrantedOnRelease) {
    Agent& a = Station(1);
    Agent& b = Station(2);
    ASSERT_EQ(Ask(a, "join"), "ok 1");
    ASSERT_EQ(Ask(b, "join"), "ok 2");
    for (int holdMs : {300, 650, 1100}) {
        SCOPED_TRACE("held " + std::to_string(holdMs) + " ms");
        ASSERT_EQ(Ask(a, "lock").rfind("ok ", 0), 0u);
        Send(b, "lock");
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        std::vector<std::string> released = Words(Ask(a, "unlock"));
        std::vector<std::string> granted = Words(Receive(b));
        ASSERT_EQ(released.size(), 3u);
        ASSERT_EQ(granted.size(), 3u);
        ASSERT_EQ(granted[0], "ok");
        // The server grants the waiter as it handles the unlock, which may
        // be before the unlocking call has returned on its own mount.
        int64_t grantedAt = std::stoll(granted[2]);
        EXPECT_GE(grantedAt, std::stoll(released[1])) << "granted while the other mount held it";
        int64_t after = grantedAt - std::stoll(released[2]);
        printf("lock granted on the other mount %lld ms after its release returned (held %d ms)\n",
               static_cast<long long>(after), holdMs);
        EXPECT_LT(after, 250) << "granted long after the release";
        // The waiter holds it now: the holder's next attempt waits for it.
        Send(a, "lock");
        EXPECT_EQ(Ask(b, "unlock").rfind("ok ", 0), 0u);
        EXPECT_EQ(Receive(a).rfind("ok ", 0), 0u);
        EXPECT_EQ(Ask(a, "unlock").rfind("ok ", 0), 0u);
    }
    for (Agent& agent : agents) EXPECT_EQ(Stop(agent), 0) << agent.label;
}

// A lock held past the deadline on another mount: the waiter says so on its
// status row and goes on waiting, and gets the lock as soon as it is let go;
// a termination signal ends a waiting station at once. All while the
// requests go to the server, one attempt at a time.
TEST_F(NetfsSync, LockHeldPastTheDeadlineIsToldAndWaitedFor) {
    Agent& a = Station(1);
    Agent& b = Station(2);
    Agent& c = Station(3);
    ASSERT_EQ(Ask(a, "join"), "ok 1");
    ASSERT_EQ(Ask(b, "join"), "ok 2");
    ASSERT_EQ(Ask(c, "join"), "ok 3");
    ASSERT_EQ(Ask(a, "lock").rfind("ok ", 0), 0u);

    Send(b, "lock");
    // C waits too and is told to end while B's wait goes on.
    Send(c, "lock");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int64_t signalled = NowMs();
    ASSERT_EQ(kill(c.pid, SIGTERM), 0);
    int status = WaitExit(c, 6000);
    int64_t ended = NowMs() - signalled;
    printf("a station waiting for the lock ended %lld ms after SIGTERM\n", static_cast<long long>(ended));
    EXPECT_EQ(status, 128 + SIGTERM) << "still waiting 6 s after SIGTERM (-1) or another ending";

    std::this_thread::sleep_for(std::chrono::milliseconds(11000));
    std::vector<std::string> released = Words(Ask(a, "unlock"));
    std::vector<std::string> granted = Words(Receive(b, 30000));
    ASSERT_EQ(released.size(), 3u);
    ASSERT_EQ(granted.size(), 3u);
    EXPECT_EQ(granted[0], "ok") << "the wait goes on past the deadline";
    int64_t after = std::stoll(granted[2]) - std::stoll(released[2]);
    printf("lock held for %lld ms granted %lld ms after its release\n",
           static_cast<long long>(std::stoll(released[1]) - std::stoll(granted[1])), static_cast<long long>(after));
    EXPECT_LT(after, 1000);
    ASSERT_EQ(b.notices.size(), 2u);
    EXPECT_EQ(b.notices[0], "Sync record held by another station -- Esc gives up");
    EXPECT_EQ(b.notices[1], "") << "the row is given back";
    EXPECT_EQ(Ask(b, "unlock").rfind("ok ", 0), 0u);
    EXPECT_EQ(Stop(a), 0);
    EXPECT_EQ(Stop(b), 0);
}

}  // namespace
