// Stations as separate synctool processes, talked to line by line: on the
// hosts of the GlusterFS test bed (each its own network and mount namespace)
// or on this machine in a local directory.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct Agent {
    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
    std::string received;  // bytes read past the last reply
    std::string label;     // for messages: "station 2" or "local 5"
    std::vector<std::string> notices;  // status-row texts told so far, in order ("" when cleared)
    std::vector<int64_t> noticeAt;     // when each arrived, NowMs()
};

// How long a reply is waited for unless a test says otherwise: generous,
// since a slow machine only makes it longer, never wrong.
constexpr int kReplyTimeoutMs = 60000;

// synctool as host `station` of the test bed, working in `dir` of its mount.
Agent StartStation(int station, const std::string& dir);
// Any program as host `station` of the test bed (cwd = its mount), with its
// arguments.
Agent StartProgram(int station, const std::vector<std::string>& argv, const std::string& label);
// synctool on this machine, working in `dir`.
Agent StartLocal(const std::string& dir, int number);

void Send(Agent& agent, const std::string& line);
// The next reply line; on timeout or end of output a test failure and "".
// Notice lines met on the way are kept in `notices`.
std::string Receive(Agent& agent, int timeoutMs = kReplyTimeoutMs);
std::string Ask(Agent& agent, const std::string& line, int timeoutMs = kReplyTimeoutMs);
// The exit status (128 + signal for a signal), or -1 if it did not end in time.
int WaitExit(Agent& agent, int timeoutMs);
// Sends quit and returns the exit status; an agent that does not end in
// time is killed by its pid (-1).
int Stop(Agent& agent);
// Kills by pid whatever is still running; for test teardown.
void Kill(Agent& agent);

// Kills whatever of `agents` still runs when it goes out of scope, so that a
// failed assertion leaves no station behind.
struct KillAtExit {
    std::deque<Agent>& agents;
    ~KillAtExit() {
        for (Agent& agent : agents) Kill(agent);
    }
};

// Two stations, on hosts 1 and 2 of the bed, in a directory of their own
// made for the test; both killed if the test ends early. Finish stops them
// (each must end with status 0) and removes the directory.
struct AgentPair {
    explicit AgentPair(const std::string& name);
    void Finish();

    std::string dir;
    std::deque<Agent> agents;
    KillAtExit guard{agents};
    Agent& a;
    Agent& b;
};

std::vector<std::string> Words(const std::string& line);

// Runs a shell command as host `station` of the test bed, cwd = its mount;
// returns its exit status.
int RunOnStation(int station, const std::string& shellCommand);
// Standard output of a command run here, trailing newlines removed.
std::string CommandOutput(const std::string& command);
// A directory of its own for one test on the volume; removed by RemoveTestDir.
std::string MakeTestDir(const std::string& name);
void RemoveTestDir(const std::string& dir);

// Percentile (0-100) of `values` by the nearest-rank rule; 0 when empty.
int64_t Percentile(std::vector<int64_t> values, double percent);

// Parses "ok R D t1 ... tR u1 ... uD" from the idle and hammer commands.
struct LoadReport {
    bool valid = false;
    int refreshes = 0;
    int decrements = 0;
    std::vector<int64_t> refreshUs;
    std::vector<int64_t> decrementUs;
};
LoadReport ParseLoadReport(const std::string& reply);
// One line of the figures a load test prints: count, p50, p99, max in ms.
std::string LatencyLine(const char* what, const std::vector<int64_t>& us);
