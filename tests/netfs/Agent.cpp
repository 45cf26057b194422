/*
 * Drives child processes over a pair of pipes, one line of text per request and per reply, and
 * adds the shell and statistics helpers the tests need around them. Spawn fills an Agent with the
 * pid and the parent's pipe ends, Send and Receive work on those, and WaitExit or Kill reaps the
 * child and resets the fields to -1, so that a later teardown finds nothing left to do. Trouble is
 * recorded as a non-fatal test failure, so a caller carries on with an empty reply or -1.
 */
#include "tests/netfs/Agent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace {

// A variable that is set but empty counts as unset.
const char* Env(const char* name, const char* fallback) {
    const char* value = getenv(name);
    return value != nullptr && value[0] != '\0' ? value : fallback;
}

std::string Testbed() { return Env("NPTEST_TESTBED", "scripts/netfs-testbed"); }
std::string Synctool() { return Env("NPTEST_SYNCTOOL", "synctool"); }

Agent Spawn(const std::vector<std::string>& argv, const std::string& label) {
    Agent agent;
    agent.label = label;
    // Index 0 is the read end and 1 the write end: down becomes the child's standard input, up its
    // standard output.
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return agent;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(down[0], 0);
        dup2(up[1], 1);
        CloseInherited({});  // an agent must not hold other agents' pipe ends, or their end would never come
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        fprintf(stderr, "exec %s: %s\n", args[0], strerror(errno));
        // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would
        // run and flush a second time.
        _exit(127);
    }
    // While the parent kept its own copy of up[1], Receive would never see end of file after the
    // child's death.
    close(down[0]);
    close(up[1]);
    agent.pid = pid;
    agent.toChild = down[1];
    agent.fromChild = up[0];
    // Close-on-exec keeps these ends out of the shells that popen and system start.
    fcntl(agent.toChild, F_SETFD, FD_CLOEXEC);
    fcntl(agent.fromChild, F_SETFD, FD_CLOEXEC);
    return agent;
}

void CloseFds(Agent& agent) {
    if (agent.toChild >= 0) close(agent.toChild);
    if (agent.fromChild >= 0) close(agent.fromChild);
    agent.toChild = agent.fromChild = -1;
}

}  // namespace

Agent StartStation(int station, const std::string& dir) {
    return Spawn({Testbed(), "run", std::to_string(station), Synctool(), dir}, "station " + std::to_string(station));
}

Agent StartProgram(int station, const std::vector<std::string>& argv, const std::string& label) {
    std::vector<std::string> command = {Testbed(), "run", std::to_string(station)};
    command.insert(command.end(), argv.begin(), argv.end());
    return Spawn(command, label);
}

std::string CommandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    pclose(pipe);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

Agent StartLocal(const std::string& dir, int number) {
    return Spawn({Synctool(), dir}, "local " + std::to_string(number));
}

void Send(Agent& agent, const std::string& line) {
    std::string text = line + "\n";
    if (!WriteFull(agent.toChild, text.data(), text.size())) {
        ADD_FAILURE() << agent.label << ": cannot send '" << line << "'";
    }
}

// The deadline is fixed once, so notices and partial lines do not extend it. Buffered text is
// searched before the clock is checked, since one read may bring several lines.
std::string Receive(Agent& agent, int timeoutMs) {
    int64_t end = NowMs() + timeoutMs;
    for (;;) {
        size_t newline = agent.received.find('\n');
        if (newline != std::string::npos) {
            std::string line = agent.received.substr(0, newline);
            agent.received.erase(0, newline + 1);
            if (line.rfind("notice", 0) == 0) {
                // "notice busy" gives "busy"; a bare "notice" has six characters and gives "".
                agent.notices.push_back(line.size() > 7 ? line.substr(7) : "");
                agent.noticeAt.push_back(NowMs());
                continue;
            }
            return line;
        }
        int64_t left = end - NowMs();
        if (left <= 0) {
            ADD_FAILURE() << agent.label << ": no reply within " << timeoutMs << " ms";
            return "";
        }
        struct pollfd wait {agent.fromChild, POLLIN, 0};
        int ready = poll(&wait, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        // A timeout goes round again, and the deadline check above reports it.
        if (ready <= 0) continue;
        char buffer[65536];
        ssize_t count = read(agent.fromChild, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            ADD_FAILURE() << agent.label << ": ended without a reply";
            return "";
        }
        agent.received.append(buffer, static_cast<size_t>(count));
    }
}

std::string Ask(Agent& agent, const std::string& line, int timeoutMs) {
    Send(agent, line);
    return Receive(agent, timeoutMs);
}

// Polls every 5 ms without blocking. On a timeout the pid and pipes stay as they were, so the
// caller can still use Kill.
int WaitExit(Agent& agent, int timeoutMs) {
    if (agent.pid <= 0) return -1;
    int64_t end = NowMs() + timeoutMs;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(agent.pid, &status, WNOHANG);
        if (done == agent.pid) {
            agent.pid = -1;
            CloseFds(agent);
            return ExitStatus(status);
        }
        if (NowMs() >= end) return -1;
        struct timespec pause {0, 5000000};
        nanosleep(&pause, nullptr);
    }
}

int Stop(Agent& agent) {
    if (agent.pid <= 0) return -1;
    Send(agent, "quit");
    int status = WaitExit(agent, 30000);
    if (status == -1) {
        ADD_FAILURE() << agent.label << ": did not end after quit";
        Kill(agent);
    }
    return status;
}

void Kill(Agent& agent) {
    // The test matters: kill with pid -1 would signal every process the user may signal.
    if (agent.pid > 0) {
        kill(agent.pid, SIGKILL);
        int status = 0;
        waitpid(agent.pid, &status, 0);
        agent.pid = -1;
    }
    CloseFds(agent);
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// The command is wrapped in single quotes, so it must not contain one itself.
int RunOnStation(int station, const std::string& shellCommand) {
    std::string command = "'" + Testbed() + "' run " + std::to_string(station) + " sh -c '" + shellCommand + "'";
    int status = system(command.c_str());
    return status == -1 ? -1 : ExitStatus(status);
}

// The pid keeps test programs running at once apart; a leftover directory of the same name is
// removed first, or mkdir would fail.
std::string MakeTestDir(const std::string& name) {
    std::string dir = "t-" + name + "-" + std::to_string(getpid());
    EXPECT_EQ(RunOnStation(1, "rm -rf " + dir + " && mkdir " + dir), 0) << "cannot make " << dir << " on the volume";
    return dir;
}

void RemoveTestDir(const std::string& dir) { RunOnStation(1, "rm -rf " + dir); }

// Members are initialised in declaration order, so the directory exists before either station
// starts. A deque keeps a valid when the second agent is added.
AgentPair::AgentPair(const std::string& name)
    : dir(MakeTestDir(name)),
      a(agents.emplace_back(StartStation(1, dir))),
      b(agents.emplace_back(StartStation(2, dir))) {}

void AgentPair::Finish() {
    EXPECT_EQ(Stop(a), 0);
    EXPECT_EQ(Stop(b), 0);
    RemoveTestDir(dir);
}

int64_t Percentile(std::vector<int64_t> values, double percent) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Ten values at 50 percent give rank 5, index 4; at 99 percent 9.9 rounds up to rank 10, the
    // largest.
    auto rank = static_cast<size_t>(std::ceil(percent / 100.0 * static_cast<double>(values.size())));
    if (rank < 1) rank = 1;
    return values[std::min(rank, values.size()) - 1];
}

LoadReport ParseLoadReport(const std::string& reply) {
    LoadReport report;
    std::vector<std::string> words = Words(reply);
    if (words.size() < 3 || words[0] != "ok") return report;
    report.refreshes = std::stoi(words[1]);
    report.decrements = std::stoi(words[2]);
    // "ok 2 1 40 50 7" has 3 + 2 + 1 words: refreshes 40 and 50, decrement 7. On a mismatch valid
    // stays false and both lists stay empty.
    if (words.size() != static_cast<size_t>(3 + report.refreshes + report.decrements)) return report;
    for (int i = 0; i < report.refreshes; ++i) report.refreshUs.push_back(std::stoll(words[3 + i]));
    for (int i = 0; i < report.decrements; ++i) report.decrementUs.push_back(std::stoll(words[3 + report.refreshes + i]));
    report.valid = true;
    return report;
}

// Times come in microseconds, and the 100th percentile is the maximum.
std::string LatencyLine(const char* what, const std::vector<int64_t>& us) {
    char line[200];
    snprintf(line, sizeof line, "%s: %zu transactions, p50 %.2f ms, p99 %.2f ms, max %.2f ms", what, us.size(),
             Percentile(us, 50) / 1000.0, Percentile(us, 99) / 1000.0, Percentile(us, 100) / 1000.0);
    return line;
}
