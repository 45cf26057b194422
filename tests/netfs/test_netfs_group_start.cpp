// A whole group started at one instant into an empty directory, several
// stations on each host: the first second of a group, while the sync file is
// created and its first record written, is when the stations of one client
// meet each other's opens and the other clients' joins all at once.
//
// Every station is the real headless station (nptest-agent), held at a shell
// `read` until all of them have been started on their hosts and then let go
// together, within a few milliseconds.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "tests/netfs/Agent.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr int kHosts = 10;
constexpr int kPerHost = 4;
constexpr int kStations = kHosts * kPerHost;
constexpr int kTrials = 3;

std::string Testbed() {
    const char* testbed = getenv("NPTEST_TESTBED");
    return testbed != nullptr ? testbed : "scripts/netfs-testbed";
}

// The next event line of `agent` whose "event" is `name`; "" on timeout.
std::string UntilEvent(Agent& agent, const std::string& name, int timeoutMs = 30000) {
    int64_t end = NowMs() + timeoutMs;
    const std::string mark = "\"event\":\"" + name + "\"";
    while (NowMs() < end) {
        std::string line = Receive(agent, static_cast<int>(end - NowMs()));
        if (line.empty()) return "";
        if (line.find(mark) != std::string::npos) return line;
    }
    return "";
}

// The integer after "key": in a JSON line, or -1.
int Field(const std::string& line, const std::string& key) {
    size_t at = line.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : atoi(line.c_str() + at + key.size() + 3);
}

// Names in `dir` that begin with `prefix`.
std::vector<std::string> Names(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> names;
    if (DIR* listing = opendir(dir.c_str())) {
        while (dirent* entry = readdir(listing)) {
            if (std::string(entry->d_name).rfind(prefix, 0) == 0) names.push_back(entry->d_name);
        }
        closedir(listing);
    }
    return names;
}

TEST(NetfsGroupStart, StationsStartedAtOneInstantEachHaveANumberOfTheirOwn) {
    const char* program = getenv("NPTEST_AGENT");
    ASSERT_NE(program, nullptr) << "NPTEST_AGENT names nptest-agent";
    const std::string brick = CommandOutput("'" + Testbed() + "' brick");
    for (int trial = 1; trial <= kTrials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const std::string dir = MakeTestDir("group-start-" + std::to_string(trial));
        std::deque<Agent> agents;
        KillAtExit killer{agents};
        for (int i = 0; i < kStations; ++i) {
            int host = 1 + i % kHosts;
            agents.push_back(StartProgram(host, {"sh", "-c", "read go && exec \"$0\" --dir \"$1\"", program, dir},
                                          "host " + std::to_string(host) + " agent " + std::to_string(i)));
        }
        // Every shell is waiting at its read once its host has started it.
        usleep(1500000);
        for (Agent& agent : agents) Send(agent, "go");

        std::set<int> numbers;
        for (Agent& agent : agents) {
            std::string joined = UntilEvent(agent, "joined");
            ASSERT_NE(joined, "") << agent.label << " never joined";
            int number = Field(joined, "station");
            EXPECT_TRUE(numbers.insert(number).second) << "number " << number << " handed out twice";
        }
        EXPECT_EQ(numbers.size(), static_cast<size_t>(kStations));
        EXPECT_EQ(*numbers.begin(), 1);
        EXPECT_EQ(*numbers.rbegin(), kStations);

        // Every station comes to show the whole group.
        for (Agent& agent : agents) {
            int shown = 0;
            while (shown != kStations) {
                std::string parameters = UntilEvent(agent, "parameters", 15000);
                ASSERT_NE(parameters, "") << agent.label << " last showed " << shown << " stations";
                shown = Field(parameters, "stations");
            }
        }
        struct stat sync {};
        ASSERT_EQ(stat((brick + "/" + dir + "/NET$TEST.SYN").c_str(), &sync), 0);
        EXPECT_EQ(sync.st_size, 12 + 5 * kStations);
        EXPECT_EQ(Names(brick + "/" + dir, "VX$TEST.").size(), static_cast<size_t>(kStations)) << "one test file each";

        // The all-quit mark from one station ends every one of them.
        Send(agents[kStations / 2], "quit-all");
        for (Agent& agent : agents) EXPECT_EQ(WaitExit(agent, 30000), 0) << agent.label;
        EXPECT_TRUE(Names(brick + "/" + dir, "VX$TEST.").empty());
        EXPECT_TRUE(Names(brick + "/" + dir, "NET$TEST.").empty());
        RemoveTestDir(dir);
        if (testing::Test::HasFailure()) break;
    }
}

}  // namespace
