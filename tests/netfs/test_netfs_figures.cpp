// What a station's figures rest on, seen from the GlusterFS server: every
// transfer of a run reaches the server, with no sync added, and a client
// that gathers direct writes is named (counted by the server's own
// profile), and the station where the test was
// started begins with the others (the first write of each test file, seen
// on the brick).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "results/GroupRuns.h"
#include "results/ResultsLog.h"
#include "tests/netfs/Agent.h"
#include "tests/support/TestSupport.h"

namespace {

std::string Testbed() {
    const char* testbed = getenv("NPTEST_TESTBED");
    return testbed != nullptr ? testbed : "scripts/netfs-testbed";
}

std::string TestbedSays(const std::string& arguments) { return CommandOutput("'" + Testbed() + "' " + arguments); }

// What the server did for a volume since the last look, from its profile:
// reads and writes by block-size bucket ("4096b+": 4096 to 8191 bytes), the
// bytes moved, and the calls of each file operation ("WRITE", "FSYNC").
struct ServerOps {
    std::map<std::string, long> reads, writes, calls;
    long bytesRead = 0, bytesWritten = 0;
};

ServerOps ProfileInterval(const std::string& volume) {
    ServerOps ops;
    std::istringstream text(CommandOutput("gluster --mode=script volume profile " + volume + " info incremental 2>/dev/null"));
    std::string line;
    std::vector<std::string> buckets;
    while (std::getline(text, line)) {
        std::vector<std::string> words = Words(line);
        if (line.find("Block Size:") != std::string::npos) {
            buckets.assign(words.begin() + 2, words.end());
        } else if (line.find("No. of Reads:") != std::string::npos || line.find("No. of Writes:") != std::string::npos) {
            auto& counts = line.find("Reads") != std::string::npos ? ops.reads : ops.writes;
            for (size_t i = 3; i < words.size() && i - 3 < buckets.size(); ++i) counts[buckets[i - 3]] += std::stol(words[i]);
        } else if (line.find("Data Read:") != std::string::npos && words.size() >= 3) {
            ops.bytesRead += std::stol(words[2]);
        } else if (line.find("Data Written:") != std::string::npos && words.size() >= 3) {
            ops.bytesWritten += std::stol(words[2]);
        } else if (words.size() == 9 && words[2] == "ns" && words[4] == "ns" && words[6] == "ns") {
            // "%-latency Avg-latency ns Min ns Max ns No.-of-calls Fop"
            ops.calls[words[8]] += std::stol(words[7]);
        }
    }
    return ops;
}

long Count(const std::map<std::string, long>& counts, const std::string& bucket) {
    auto found = counts.find(bucket);
    return found == counts.end() ? 0 : found->second;
}

// The flags of the descriptors `pid` has open on a file named `name`, read
// from /proc while they are open.
std::vector<unsigned long> OpenFlags(pid_t pid, const std::string& name) {
    std::vector<unsigned long> flags;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(fds.c_str());
    if (dir == nullptr) return flags;
    while (struct dirent* entry = readdir(dir)) {
        char target[4096];
        ssize_t length = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        target[length] = '\0';
        std::string path = target;
        if (path.size() < name.size() || path.compare(path.size() - name.size(), name.size(), name) != 0) continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + entry->d_name);
        std::string key;
        while (info >> key) {
            if (key == "flags:") {
                unsigned long value = 0;
                info >> std::oct >> value;
                flags.push_back(value);
                break;
            }
        }
    }
    closedir(dir);
    return flags;
}

// Direct transfers reach the server one for one, and nothing else goes with
// them (no syncs), through station 1's coherent mount. Through its plain
// mount of the caching volume (write-behind, io-cache, read-ahead and
// quick-read on, as a client with default settings has them) direct reads
// still reach the server one for one, while write-behind gathers direct
// writes into fewer, larger ones (about 80 for 1000 of 4096 bytes): the run
// says so rather than making each write wait for the server. Buffered
// transfers there reach the server as few large writes (218 for 1000 of
// 4096 bytes) and reads served from the client (none at all).
TEST(NetfsFigures, TransfersReachTheServerOneForOneOrAreNamedGathered) {
    const std::string coherent = TestbedSays("volume");
    const std::string coherentDir = TestbedSays("mountpoint 1") + "/t-figures-" + std::to_string(getpid());
    ASSERT_EQ(RunOnStation(1, "rm -rf " + coherentDir + " && mkdir " + coherentDir), 0);
    system(("gluster --mode=script volume profile " + coherent + " start >/dev/null 2>&1").c_str());
    Agent direct = StartStation(1, coherentDir);
    ASSERT_EQ(Ask(direct, "join"), "ok 1");
    // While a write run goes, its direct descriptor asks for no sync: a
    // reopen with O_DSYNC made the brick sync after every write.
    {
        Send(direct, "testrun W S 4096 1000");
        std::vector<unsigned long> seen;
        for (int look = 0; look < 400 && seen.empty(); ++look) {
            for (unsigned long flags : OpenFlags(direct.pid, "VX$TEST.001")) {
                if ((flags & O_DIRECT) != 0) seen.push_back(flags);
            }
            usleep(5000);
        }
        EXPECT_EQ(Words(Receive(direct)).size(), 8u);
        ASSERT_FALSE(seen.empty()) << "no direct descriptor seen during the run";
        for (unsigned long flags : seen) EXPECT_EQ(flags & O_DSYNC, 0u) << std::oct << flags;
    }
    ProfileInterval(coherent);
    for (const char* run : {"W S 4096 1000", "W O 4096 1000", "W S 512 1000"}) {
        SCOPED_TRACE(run);
        std::vector<std::string> reply = Words(Ask(direct, std::string("testrun ") + run));
        ASSERT_EQ(reply.size(), 8u);
        EXPECT_EQ(reply[1], "0") << "the run completed";
        EXPECT_EQ(reply[6], "1") << "direct transfers";
        EXPECT_EQ(reply[7], "0") << "no client gathers them";
        ServerOps ops = ProfileInterval(coherent);
        // The station's data record in the sync file is one write of 5 bytes.
        const long records = Count(ops.writes, std::stol(Words(run)[2]) == 512 ? "512b+" : "4096b+");
        EXPECT_EQ(records, 1000) << "one write at the server for each";
        EXPECT_EQ(ops.calls["WRITE"], records + 1) << "and the data record";
        EXPECT_EQ(ops.calls["FSYNC"], 0) << "no sync the user did not ask for";
        printf("coherent %s: %s KB/s (hundredths), %ld writes, %ld syncs at the brick\n", run, reply[5].c_str(),
               ops.calls["WRITE"], ops.calls["FSYNC"]);
    }
    EXPECT_EQ(Stop(direct), 0);
    RunOnStation(1, "rm -rf " + coherentDir);

    const std::string volume = TestbedSays("volume cached");
    const std::string dir = TestbedSays("mountpoint 1 cached") + "/t-figures-" + std::to_string(getpid());
    ASSERT_EQ(RunOnStation(1, "rm -rf " + dir + " && mkdir " + dir), 0);
    system(("gluster --mode=script volume profile " + volume + " start >/dev/null 2>&1").c_str());
    Agent station = StartStation(1, dir);
    ASSERT_EQ(Ask(station, "join"), "ok 1");
    ProfileInterval(volume);

    struct Case {
        const char* run;
        long reads;       // of 4096 bytes at the server
        long maxWrites;   // of 4096 bytes and more at the server
        bool gathered;    // the writes were gathered by the client
        const char* what;
    };
    // A probe before each run tells whether the file system takes direct
    // transfers of the record size: one read of a record, or on a file too
    // short for one, a write of the record the run writes first.
    const Case cases[] = {
        {"W S 4096 1000", 0, 999, true, "a write run on the new file, its probe a write: merged"},
        {"R S 4096 1000", 1001, 0, false, "a read run after it"},
        {"W O 4096 1000", 1, 1000, true, "an overlayed write run: acknowledged early, not merged"},
        {"R O 4096 1000", 1001, 0, false, "an overlayed read run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> reply = Words(Ask(station, std::string("testrun ") + c.run));
        ASSERT_EQ(reply.size(), 8u);
        EXPECT_EQ(reply[1], "0") << "the run completed";
        EXPECT_EQ(reply[6], "1") << "direct transfers";
        EXPECT_EQ(reply[2], "1000");
        EXPECT_EQ(reply[7], c.gathered ? "1" : "0");
        ServerOps ops = ProfileInterval(volume);
        EXPECT_EQ(Count(ops.reads, "4096b+"), c.reads);
        long writes = 0;
        for (const auto& [bucket, count] : ops.writes) writes += std::stol(bucket) >= 4096 ? count : 0;
        EXPECT_LE(writes, c.maxWrites);
        EXPECT_EQ(ops.calls["FSYNC"], 0);
        printf("cached %s: %s KB/s (hundredths), %s us, %ld writes at the brick\n", c.run, reply[5].c_str(),
               reply[4].c_str(), writes);
    }

    // 100-byte records: the brick's disk refuses them direct. The run goes
    // through the cache, and its data still reach the server within it.
    std::vector<std::string> write = Words(Ask(station, "testrun W S 100 1000"));
    ASSERT_EQ(write.size(), 8u);
    EXPECT_EQ(write[1], "0");
    EXPECT_EQ(write[6], "0") << "through the cache";
    EXPECT_GE(ProfileInterval(volume).bytesWritten, 100000) << "flushed before the run ended";
    std::vector<std::string> read = Words(Ask(station, "testrun R S 100 1000"));
    ASSERT_EQ(read.size(), 8u);
    EXPECT_EQ(read[1], "0");
    EXPECT_GE(ProfileInterval(volume).bytesRead, 100000) << "read from the server, not from the client's cache";

    EXPECT_EQ(Stop(station), 0);
    RunOnStation(1, "rm -rf " + dir);
}

// The first write of each test file, as the server's disk sees it, timed on
// this machine's clock. Each file is watched itself: the brick writes
// through a second name of the file (under .glusterfs), which a watch of
// the directory does not see.
class FirstWrites {
public:
    FirstWrites() {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(fd_, 0);
        reader_ = std::thread([this] { Read(); });
    }
    ~FirstWrites() {
        stop_ = true;
        reader_.join();
        close(fd_);
    }
    void Watch(const std::string& path, const std::string& name) {
        int watch = inotify_add_watch(fd_, path.c_str(), IN_MODIFY);
        EXPECT_GE(watch, 0) << path;
        std::lock_guard<std::mutex> hold(lock_);
        names_[watch] = name;
    }
    // Forgets what was seen: the next writes are first writes again.
    void Reset() {
        std::lock_guard<std::mutex> hold(lock_);
        first_.clear();
    }
    std::map<std::string, double> Seen() {
        std::lock_guard<std::mutex> hold(lock_);
        return first_;
    }

private:
    void Read() {
        alignas(struct inotify_event) char events[8192];
        while (!stop_) {
            struct pollfd wait {fd_, POLLIN, 0};
            if (poll(&wait, 1, 20) <= 0) continue;
            ssize_t count = read(fd_, events, sizeof events);
            double now = NowSeconds();
            for (ssize_t at = 0; at < count;) {
                auto* event = reinterpret_cast<struct inotify_event*>(events + at);
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    auto name = names_.find(event->wd);
                    if (name != names_.end()) first_.emplace(name->second, now);
                }
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
        }
    }
    static double NowSeconds() {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
    }
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::mutex lock_;
    std::map<int, std::string> names_;
    std::map<std::string, double> first_;
};

// The next event of `name` from an agent; "" (and a failure) when none came.
std::string UntilEvent(Agent& agent, const std::string& name) {
    const std::string wanted = "{\"event\":\"" + name + "\"";
    for (int lines = 0; lines < 1000; ++lines) {
        std::string line = Receive(agent);
        if (line.empty()) return "";
        if (line.rfind(wanted, 0) == 0) return line;
    }
    ADD_FAILURE() << agent.label << ": no " << name << " event";
    return "";
}

// Stations learn of a start at their refresh right after a second begins;
// the station where it was pressed must not run ahead of them.
TEST(NetfsFigures, PressingStationStartsWithTheOthers) {
    constexpr int kStations = 4;
    constexpr int kStarts = 3;
    const char* agentProgram = getenv("NPTEST_AGENT");
    ASSERT_NE(agentProgram, nullptr) << "NPTEST_AGENT names nptest-agent";
    const std::string dir = MakeTestDir("figures-start");
    const std::string brickDir = TestbedSays("brick") + "/" + dir;
    FirstWrites server;
    std::deque<Agent> agents;
    KillAtExit killer{agents};
    for (int host = 1; host <= kStations; ++host) {
        agents.push_back(StartProgram(host, {agentProgram, "--dir", dir}, "agent " + std::to_string(host)));
        // The first one makes the group; its number is 1 and its file VX$TEST.001.
        if (host == 1) {
            ASSERT_NE(UntilEvent(agents.back(), "joined"), "");
        }
    }
    for (int host = 2; host <= kStations; ++host) ASSERT_NE(UntilEvent(agents[host - 1], "joined"), "");
    // Station 1 knows the group whole at its next refresh.
    for (;;) {
        std::string parameters = UntilEvent(agents[0], "parameters");
        ASSERT_NE(parameters, "");
        if (parameters.find("\"stations\":" + std::to_string(kStations)) != std::string::npos) break;
    }

    // One run first, so that every test file holds a record and each run's
    // first write at the server is its first transfer.
    std::vector<double> serverSkews;  // of the starts after the first, as the brick saw them
    for (int start = 0; start <= kStarts; ++start) {
        server.Reset();
        Send(agents[0], "start");
        for (Agent& agent : agents) ASSERT_NE(UntilEvent(agent, "aggregate"), "") << agent.label;
        std::map<std::string, double> first = server.Seen();
        // The stations pause 2 s after the aggregate before they refresh again.
        usleep(3000000);
        if (start == 0) {
            char name[16];
            for (int station = 1; station <= kStations; ++station) {
                snprintf(name, sizeof name, "VX$TEST.%03d", station);
                server.Watch(brickDir + "/" + name, name);
            }
            continue;
        }
        ASSERT_EQ(first.size(), static_cast<size_t>(kStations)) << "every station wrote its file";
        double pressed = first["VX$TEST.001"];
        double earliest = 1e300, latest = 0;
        for (const auto& [file, at] : first) {
            if (file == "VX$TEST.001") continue;
            earliest = std::min(earliest, at);
            latest = std::max(latest, at);
        }
        printf("start %d: the pressing station %+.3f s from the first of the others, skew %.3f s\n", start,
               pressed - earliest, std::max(latest, pressed) - std::min(earliest, pressed));
        serverSkews.push_back(std::max(latest, pressed) - std::min(earliest, pressed));
        // The same second boundary for all: within scheduling and a round
        // trip of each other, never a second apart.
        EXPECT_GE(pressed, earliest - 0.1) << "start " << start;
        EXPECT_LE(std::max(latest, pressed) - std::min(earliest, pressed), 0.5) << "start " << start;
    }
    for (Agent& agent : agents) Send(agent, "leave");
    for (Agent& agent : agents) EXPECT_EQ(WaitExit(agent, 30000), 0) << agent.label;

    // The results log the stations kept in the share, read from the brick:
    // one group run a start, every station's line in it with its clock
    // measured against the server's, and the start skew worked out from
    // the lines close to the one the brick saw (the first write follows the
    // start sample within a transfer).
    LogReading reading;
    std::string error;
    ASSERT_TRUE(ReadLogFile((brickDir + "/" + kLogName).c_str(), &reading, &error)) << error;
    EXPECT_TRUE(reading.skipped.empty()) << reading.skipped.front();
    std::vector<GroupRun> runs = GroupLogLines(reading.lines);
    ASSERT_EQ(runs.size(), static_cast<size_t>(kStarts + 1));
    for (size_t i = 0; i < runs.size(); ++i) {
        const GroupRun& run = runs[i];
        SCOPED_TRACE("group run " + std::to_string(i));
        ASSERT_EQ(run.lines.size(), static_cast<size_t>(kStations));
        EXPECT_EQ(run.stations, kStations);
        EXPECT_TRUE(run.clocksMeasured);
        for (const LogLine& line : run.lines) {
            EXPECT_EQ(line.fileSystem, "fuse.glusterfs");
            EXPECT_EQ(line.program, "nptest-agent");
            EXPECT_TRUE(line.hasLatency);
            // One machine, one clock: the estimate holds the true offset, 0.
            EXPECT_LE(std::llabs(line.clockOffsetUs), line.clockUncertaintyUs) << line.host;
        }
        if (i == 0) continue;
        double serverSkew = serverSkews[i - 1];
        printf("group run %zu: skew %.1f ms from the log, %.1f ms at the brick; overlap %.1f%%\n", i,
               run.skewUs / 1000.0, serverSkew * 1000, run.overlap * 100);
        EXPECT_NEAR(run.skewUs / 1e6, serverSkew, run.clockUncertaintyUs / 1e6 + 0.05);
    }
    RemoveTestDir(dir);
}

}  // namespace
