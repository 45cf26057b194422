// The station without a terminal: its options and commands as parsed, and
// the real nptest-agent program in scratch share directories, several at
// once, read through the JSON lines it writes. Test files are named pipes
// drained by the test at a pace of its own, so every run lasts a few
// seconds, shows live figures and gives each station a different speed.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/Options.h"
#include "sync/SyncFile.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// ---- options and commands ------------------------------------------------------

std::vector<const char*> Argv(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"nptest-agent"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    return argv;
}

TEST(AgentOptions, EveryOptionInBothSpellings) {
    AgentOptions options;
    std::string error;
    std::vector<std::string> args{"--dir", "/srv/share", "--start-when=12", "--set", "rw=r, mode=S,size=0100",
                                  "--runs", "3", "--quit-all", "--join-timeout", "90"};
    std::vector<const char*> argv = Argv(args);
    ASSERT_TRUE(ParseAgentOptions(static_cast<int>(argv.size()), argv.data(), &options, &error)) << error;
    EXPECT_EQ(options.dir, "/srv/share");
    EXPECT_EQ(options.startWhen, 12);
    EXPECT_TRUE(options.setGiven);
    EXPECT_EQ(options.set.readWrite, 'R');
    EXPECT_EQ(options.set.overlaySequential, 'S');
    EXPECT_EQ(options.set.recordSize, 100);
    EXPECT_EQ(options.set.iterations, 0);  // not named: the group's value stays
    EXPECT_EQ(options.runs, 3);
    EXPECT_TRUE(options.quitAll);
    EXPECT_EQ(options.joinTimeout, 90);

    std::vector<const char*> none = Argv({});
    ASSERT_TRUE(ParseAgentOptions(1, none.data(), &options, &error));
    EXPECT_EQ(options.dir, "");
    EXPECT_EQ(options.startWhen, 0);
    EXPECT_FALSE(options.setGiven);
    EXPECT_EQ(options.runs, 0);
    EXPECT_EQ(options.joinTimeout, 0);
}

TEST(AgentOptions, BadOptionsNameWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    };
    const Case cases[] = {
        {{"--frobnicate"}, "unknown option \"--frobnicate\""},
        {{"share"}, "unexpected argument \"share\""},
        {{"--dir"}, "--dir needs a value"},
        {{"--dir="}, "--dir needs a directory"},
        {{"--start-when", "0"}, "--start-when needs a number of stations from 1 to 32767"},
        {{"--start-when", "32768"}, "--start-when needs"},
        {{"--start-when", "-3"}, "--start-when needs"},
        {{"--runs", "0"}, "--runs needs a number of tests"},
        {{"--runs", "2x"}, "--runs needs"},
        {{"--quit-all"}, "--quit-all needs --runs"},
        {{"--join-timeout", "30"}, "--join-timeout needs --start-when"},
        {{"--start-when", "2", "--join-timeout", "0"}, "--join-timeout needs a number of seconds from 1 to 86400"},
        {{"--start-when", "2", "--join-timeout=86401"}, "--join-timeout needs a number of seconds"},
        {{"--help=yes"}, "--help takes no value"},
        {{"--runs", "2", "--runs=3"}, "--runs is given more than once"},
        {{"--", "--runs", "2"}, "unexpected argument \"--runs\""},
        {{"--set", ""}, "--set: set needs at least one"},
        {{"--set", "rw=X"}, "--set: rw must be R (read test) or W (write test)"},
        {{"--set", "mode=Q"}, "--set: mode must be O (overlayed) or S (sequential)"},
        {{"--set", "size=0"}, "--set: size must be a record size from 1 to 4096"},
        {{"--set", "size=4097"}, "--set: size must be"},
        {{"--set", "size=+12"}, "--set: size must be"},
        {{"--set", "iterations=1001"}, "--set: iterations must be from 1 to 1000"},
        {{"--set", "iterations="}, "--set: iterations must be"},
        {{"--set", "speed=9"}, "--set: unknown parameter \"speed\""},
        {{"--set", "rw=W,,size=10"}, "--set: \"\" is not name=value"},
    };
    for (const Case& c : cases) {
        AgentOptions options;
        std::string error;
        std::vector<const char*> argv = Argv(c.args);
        EXPECT_FALSE(ParseAgentOptions(static_cast<int>(argv.size()), argv.data(), &options, &error)) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << "got: " << error;
    }
}

TEST(AgentOptions, CommandsOfStandardInput) {
    struct Case {
        const char* line;
        bool ok;
        AgentCommandKind kind;
        const char* reason;
    };
    const Case cases[] = {
        {"start", true, AgentCommandKind::kStart, ""},
        {"  leave \r", true, AgentCommandKind::kLeave, ""},
        {"quit-all", true, AgentCommandKind::kQuitAll, ""},
        {"set iterations=1000,size=4096", true, AgentCommandKind::kSet, ""},
        {"", true, AgentCommandKind::kNone, ""},
        {"   ", true, AgentCommandKind::kNone, ""},
        {"start now", false, AgentCommandKind::kNone, "start takes nothing after it"},
        {"set", false, AgentCommandKind::kNone, "set needs at least one"},
        {"set size=5000", false, AgentCommandKind::kNone, "size must be a record size from 1 to 4096"},
        {"Start", false, AgentCommandKind::kNone, "unknown command \"Start\""},
        {"quit", false, AgentCommandKind::kNone, "unknown command \"quit\""},
    };
    for (const Case& c : cases) {
        AgentCommand command;
        std::string error;
        EXPECT_EQ(ParseAgentCommand(c.line, &command, &error), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(command.kind, c.kind) << c.line;
        } else {
            EXPECT_NE(error.find(c.reason), std::string::npos) << c.line << " gave: " << error;
        }
    }
    AgentCommand command;
    std::string error;
    ASSERT_TRUE(ParseAgentCommand("set iterations=1000,size=4096", &command, &error));
    EXPECT_EQ(command.set.iterations, 1000);
    EXPECT_EQ(command.set.recordSize, 4096);
    EXPECT_EQ(command.set.readWrite, 0);
}

// ---- the program ------------------------------------------------------------------

// One nptest-agent process with pipes on its three standard streams.
struct AgentProcess {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
    std::string outText;  // bytes of standard output not yet taken as events
    std::vector<Json> events;
    int status = -1;

    void Start(const fs::path& cwd, const std::vector<std::string>& args) {
        Spawned spawned = SpawnProgram(NPTEST_AGENT, cwd, args);
        ASSERT_GE(spawned.pid, 0);
        pid = spawned.pid;
        in = spawned.in;
        out = spawned.out;
        err = spawned.err;
    }

    ~AgentProcess() {
        if (pid > 0 && status == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {in, out, err}) {
            if (fd >= 0) close(fd);
        }
    }

    void Send(const std::string& line) { ASSERT_TRUE(WriteFull(in, line.data(), line.size())); }
    void CloseInput() {
        close(in);
        in = -1;
    }

    // The next event, or a null value when none came in time.
    Json Next(int timeoutMs = 30000) {
        ReadUntil(out, outText, [](const std::string& text) { return text.find('\n') != std::string::npos; },
                  timeoutMs);
        size_t end = outText.find('\n');
        if (end == std::string::npos) return Json();
        Json event = Json::parse(outText.substr(0, end), nullptr, false);
        EXPECT_FALSE(event.is_discarded()) << "not JSON: " << outText.substr(0, end);
        outText.erase(0, end + 1);
        events.push_back(event);
        return event;
    }

    // Events up to the first one named `name`, which is returned; null when
    // the output ended or the time ran out first.
    Json Until(const std::string& name, int timeoutMs = 30000) {
        int64_t deadline = NowMs() + timeoutMs;
        for (;;) {
            int left = static_cast<int>(deadline - NowMs());
            if (left <= 0) return Json();
            Json event = Next(left);
            if (event.is_null()) return event;
            if (event["event"] == name) return event;
        }
    }

    int Wait(int timeoutMs = 30000) {
        status = WaitExit(pid, timeoutMs);
        return status;
    }
    std::string Stderr() { return ReadToEnd(err, 5000); }
};

// Slows the agents' writes to test file `station` to `chunk` bytes every
// 20 ms, through the pacing library (tests/tools/pacing.cpp) preloaded into
// every agent this process starts from now on.
void PaceTestFile(const fs::path& paceDir, int station, size_t chunk) {
    setenv("NPTEST_PACE_DIR", paceDir.c_str(), 1);
    setenv("LD_PRELOAD", NPTEST_PACING, 1);
    // A sanitized agent must accept a library loaded before its runtime.
    const char* asan = getenv("ASAN_OPTIONS");
    if (asan == nullptr || strstr(asan, "verify_asan_link_order") == nullptr) {
        std::string options = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string();
        setenv("ASAN_OPTIONS", (options + "verify_asan_link_order=0").c_str(), 1);
    }
    char name[32];
    snprintf(name, sizeof name, "VX$TEST.%03d", station);
    std::ofstream(paceDir / name) << chunk << " 0.02\n";
}

void StopPacing() {
    unsetenv("LD_PRELOAD");
    unsetenv("NPTEST_PACE_DIR");
}

fs::path TestFile(const fs::path& share, int station) {
    char name[32];
    snprintf(name, sizeof name, "VX$TEST.%03d", station);
    return share / name;
}

std::string ThisHost() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// An event as the agent that is station `station` writes it: every event
// carries this machine's name and the station's number besides `text`.
Json FromStation(int station, const char* text) {
    Json event = Json::parse(text);
    event["host"] = ThisHost();
    event["station"] = station;
    return event;
}

// The event's keys are "event", "host", "station" and `keys`.
void ExpectKeys(const Json& event, const std::vector<std::string>& keys) {
    ASSERT_TRUE(event.is_object()) << event;
    std::vector<std::string> got;
    for (auto it = event.begin(); it != event.end(); ++it) got.push_back(it.key());
    std::vector<std::string> expected{"event", "host", "station"};
    for (const std::string& key : keys) {
        if (key != "station") expected.push_back(key);
    }
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << event;
}

TEST(Agent, BadOptionsExit2WithAReasonAndJoinNothing) {
    fs::path dir = MakeScratchDir("agent");
    const std::vector<std::vector<std::string>> cases = {
        {"--runs", "zero"},
        {"--set", "iterations=2000"},
        {"--quit-all"},
        {"--dir", (dir / "absent").string()},
        {"extra"},
    };
    for (const auto& args : cases) {
        AgentProcess agent;
        agent.Start(dir, args);
        EXPECT_EQ(agent.Wait(), 2) << args[0];
        std::string err = agent.Stderr();
        EXPECT_EQ(err.rfind("nptest-agent: ", 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n') <= 2, true) << err;
        EXPECT_EQ(ReadToEnd(agent.out, 1000), "");
        EXPECT_FALSE(fs::exists(dir / kSyncFileName)) << args[0];
    }
    AgentProcess help;
    help.Start(dir, {"--help"});
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_NE(ReadToEnd(help.out, 1000).find("--start-when N"), std::string::npos);
    AgentProcess version;
    version.Start(dir, {"--version"});
    EXPECT_EQ(version.Wait(), 0);
    EXPECT_EQ(ReadToEnd(version.out, 1000), std::string("nptest-agent ") + NPTEST_VERSION + "\n");
    EXPECT_FALSE(fs::exists(dir / kSyncFileName));
    fs::remove_all(dir);
}

// Two agents through one test: every event and its fields, the commands on
// standard input, a bad command ignored, the end of input changing nothing,
// and SIGTERM making the station leave.
TEST(Agent, TwoAgentsReportEveryEventOfATest) {
    fs::path share = MakeScratchDir("agent");
    fs::path pace = MakeScratchDir("agent-pace");
    PaceTestFile(pace, 1, 8192);
    PaceTestFile(pace, 2, 16384);

    AgentProcess first;
    first.Start(share, {});
    Json joined = first.Next();
    ExpectKeys(joined, {"station", "stations"});
    EXPECT_EQ(joined["event"], "joined");
    EXPECT_EQ(joined["station"], 1);
    EXPECT_EQ(joined["stations"], 1);
    Json parameters = first.Next();
    ExpectKeys(parameters, {"rw", "mode", "size", "iterations", "stations"});
    EXPECT_EQ(parameters, FromStation(1, R"({"event":"parameters","rw":"W","mode":"O","size":4096,"iterations":1,
                                              "stations":1})"));

    first.Send("set mode=s,iterations=300\n");
    EXPECT_EQ(first.Next(), FromStation(1, R"({"event":"parameters","rw":"W","mode":"S","size":4096,
                                                "iterations":300,"stations":1})"));
    first.Send("jump\n");

    AgentProcess second;
    second.Start(share, {"--dir", share.string(), "--start-when", "2", "--runs", "1"});
    StopPacing();
    EXPECT_EQ(second.Next(), FromStation(2, R"({"event":"joined","stations":2})"));
    EXPECT_EQ(second.Next(), FromStation(2, R"({"event":"parameters","rw":"W","mode":"S","size":4096,
                                                 "iterations":300,"stations":2})"));

    Json finals[2], aggregates[2];
    AgentProcess* agents[2] = {&first, &second};
    for (int n = 0; n < 2; ++n) {
        AgentProcess& agent = *agents[n];
        Json run = agent.Until("run");
        ExpectKeys(run, {"rw", "mode", "size", "iterations", "countdown"});
        EXPECT_EQ(run["rw"], "W");
        EXPECT_EQ(run["mode"], "S");
        EXPECT_EQ(run["size"], 4096);
        EXPECT_EQ(run["iterations"], 300);
        EXPECT_GE(run["countdown"].get<int>(), 1);
        EXPECT_LE(run["countdown"].get<int>(), 2);

        Json live = agent.Next();
        ExpectKeys(live, {"transfers", "bytes", "seconds", "kb_per_sec"});
        ASSERT_EQ(live["event"], "live") << "a run of seconds shows a live figure";
        EXPECT_GT(live["transfers"].get<int>(), 0);
        EXPECT_EQ(live["bytes"].get<int64_t>(), live["transfers"].get<int64_t>() * 4096);
        EXPECT_GE(live["seconds"].get<int>(), 1);
        EXPECT_GT(live["kb_per_sec"].get<double>(), 0.0);

        finals[n] = agent.Until("final");
        const Json& final = finals[n];
        ExpectKeys(final, {"rw", "type", "mode", "size", "transfers", "bytes", "seconds", "kb_per_sec", "published",
                           "direct", "gathered", "completed"});
        EXPECT_EQ(final["rw"], "W");
        EXPECT_EQ(final["type"], "W");
        EXPECT_EQ(final["mode"], "S");
        EXPECT_EQ(final["size"], 4096);
        EXPECT_EQ(final["transfers"], 300);
        EXPECT_EQ(final["bytes"], 300 * 4096);
        EXPECT_EQ(final["completed"], true);
        EXPECT_TRUE(final["direct"].is_boolean());
        EXPECT_EQ(final["gathered"], false) << "a local directory delivers each write";
        double seconds = final["seconds"].get<double>();
        double kbPerSec = final["kb_per_sec"].get<double>();
        ASSERT_GT(seconds, 1.0);
        EXPECT_NEAR(kbPerSec, 300 * 4096 / seconds / 1024, 0.01);
        EXPECT_EQ(final["published"].get<int32_t>(), std::lround(kbPerSec * 100));

        aggregates[n] = agent.Until("aggregate");
        ExpectKeys(aggregates[n], {"aggregate", "average", "stations", "reported", "of", "speeds"});
        // Both stations' lines are in the results log before the countdown ends.
        EXPECT_EQ(aggregates[n]["reported"], 2);
        EXPECT_EQ(aggregates[n]["of"], 2);
    }
    // Both show the same aggregate: the sum of the speeds both published.
    EXPECT_EQ(aggregates[0]["station"], 1);
    EXPECT_EQ(aggregates[1]["station"], 2);
    aggregates[1]["station"] = 1;
    EXPECT_EQ(aggregates[0], aggregates[1]);
    const Json& aggregate = aggregates[0];
    int32_t published[2] = {finals[0]["published"], finals[1]["published"]};
    EXPECT_NE(published[0], published[1]);
    EXPECT_NEAR(aggregate["aggregate"].get<double>(), (published[0] + published[1]) / 100.0, 0.005);
    // An odd total makes the average end in a half hundredth, which the
    // two-decimal figure rounds either way.
    EXPECT_NEAR(aggregate["average"].get<double>(), (published[0] + published[1]) / 200.0, 0.005 + 1e-9);
    EXPECT_EQ(aggregate["stations"], 2);
    ASSERT_EQ(aggregate["speeds"].size(), 2u);
    for (int n = 0; n < 2; ++n) {
        EXPECT_EQ(aggregate["speeds"][n].size(), 2u) << aggregate;
        EXPECT_EQ(aggregate["speeds"][n]["station"], n + 1);
        EXPECT_NEAR(aggregate["speeds"][n]["kb_per_sec"].get<double>(), published[n] / 100.0, 1e-9);
    }

    // The second leaves after its one run; the first goes on with one station.
    Json left = second.Next();
    ExpectKeys(left, {"station", "reason"});
    EXPECT_EQ(left, FromStation(2, R"({"event":"left","reason":"runs"})"));
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_EQ(second.Stderr(), "");
    EXPECT_EQ(first.Until("parameters")["stations"], 1);

    // The end of input changes nothing; SIGTERM makes it leave.
    first.CloseInput();
    usleep(1500000);
    EXPECT_EQ(waitpid(first.pid, nullptr, WNOHANG), 0) << "ended at the end of its input";
    ASSERT_EQ(kill(first.pid, SIGTERM), 0);
    EXPECT_EQ(first.Until("left"), FromStation(1, R"({"event":"left","reason":"signal"})"));
    EXPECT_EQ(first.Wait(), 128 + SIGTERM);
    EXPECT_EQ(first.Stderr(), "nptest-agent: ignored: unknown command \"jump\" (known: start, set, leave, quit-all)\n");
    EXPECT_FALSE(fs::exists(TestFile(share, 1)));
    EXPECT_FALSE(fs::exists(TestFile(share, 2)));
    EXPECT_FALSE(fs::exists(share / kSyncFileName)) << "the last station to leave removes the sync file";
    fs::remove_all(share);
    fs::remove_all(pace);
}

// "leave" on standard input, and --quit-all after the last of --runs.
TEST(Agent, LeaveAndQuitAllEndStationsWithStatus0) {
    fs::path share = MakeScratchDir("agent");
    AgentProcess leaving;
    leaving.Start(share, {});
    EXPECT_EQ(leaving.Next()["event"], "joined");
    leaving.Send("leave\n");
    EXPECT_EQ(leaving.Until("left"), FromStation(1, R"({"event":"left","reason":"leave"})"));
    EXPECT_EQ(leaving.Wait(), 0);

    AgentProcess staying, quitting;
    staying.Start(share, {});
    EXPECT_EQ(staying.Next()["station"], 1) << "a new group, as the last station left";
    quitting.Start(share, {"--start-when", "2", "--runs", "1", "--quit-all"});
    EXPECT_EQ(staying.Until("aggregate")["stations"], 2);
    EXPECT_EQ(quitting.Until("left"), FromStation(2, R"({"event":"left","reason":"quit-all"})"));
    EXPECT_EQ(staying.Until("left"), FromStation(1, R"({"event":"left","reason":"all-quit"})"));
    EXPECT_EQ(quitting.Wait(), 0);
    EXPECT_EQ(staying.Wait(), 0);
    EXPECT_EQ(quitting.Stderr() + staying.Stderr(), "");
    fs::remove_all(share);
}

// A group that stays short of --start-when: with --join-timeout the agent
// leaves once the bound has passed, says how many came, and exits 3; the
// station that came and has no such bound stays.
TEST(Agent, JoinTimeoutLeavesWithStatus3WhenTheGroupStaysShort) {
    fs::path share = MakeScratchDir("agent");
    AgentProcess staying;
    staying.Start(share, {});
    EXPECT_EQ(staying.Next()["event"], "joined");
    EXPECT_EQ(staying.Until("parameters")["stations"], 1);  // its own count, before another comes
    AgentProcess waiting;
    int64_t started = NowMs();
    waiting.Start(share, {"--start-when", "3", "--join-timeout", "2"});
    EXPECT_EQ(waiting.Until("joined")["stations"], 2);
    EXPECT_EQ(waiting.Until("left"), FromStation(2, R"({"event":"left","reason":"join-timeout"})"));
    EXPECT_EQ(waiting.Wait(), 3);
    int64_t took = NowMs() - started;
    EXPECT_GE(took, 2000);
    EXPECT_LT(took, 10000);
    EXPECT_EQ(waiting.Stderr(), "nptest-agent: 2 of the 3 stations joined within 2 s; leaving\n");
    Json counted = staying.Until("parameters");
    if (counted["stations"] == 2) counted = staying.Until("parameters");  // while the other was in
    EXPECT_EQ(counted["stations"], 1) << "the station that came stays, counted right";
    staying.Send("leave\n");
    EXPECT_EQ(staying.Wait(), 0);
    EXPECT_FALSE(fs::exists(share / kSyncFileName));
    fs::remove_all(share);
}

}  // namespace

namespace {

// A line over the limit is dropped whole: not even its tail runs, however
// the bytes arrive, and it costs one message. Text from input comes back
// without its control characters.
TEST(Agent, OverlongLinesAreDroppedWholeAndInputShownSafely) {
    fs::path share = MakeScratchDir("agent");
    AgentProcess agent;
    agent.Start(share, {});
    EXPECT_EQ(agent.Next()["event"], "joined");
    EXPECT_EQ(agent.Until("parameters")["iterations"], 1);
    // 4608 bytes are nine reads of the agent: the point where it used to
    // give up on the line and take what followed as a new one.
    agent.Send(std::string(4608, 'x') + "leave\n");
    agent.Send(std::string(100000, 'y') + "quit-all\n");
    agent.Send(std::string(5000, 'z') + "\nset iterations=7\n");
    agent.Send("\x1b[2J\x07jump\n");
    Json next = agent.Next();
    EXPECT_EQ(next["event"], "parameters") << next;
    EXPECT_EQ(next["iterations"], 7);
    agent.Send("leave\n");
    EXPECT_EQ(agent.Until("left")["reason"], "leave");
    EXPECT_EQ(agent.Wait(), 0);
    const std::string dropped = "nptest-agent: command line longer than 4096 characters ignored\n";
    EXPECT_EQ(agent.Stderr(), dropped + dropped + dropped +
                                  "nptest-agent: ignored: unknown command \"?[2J?jump\" (known: start, set, leave, "
                                  "quit-all)\n");
    fs::remove_all(share);
}

}  // namespace
