// Doctors on several hosts finding each other and keeping in step, through
// files of their own in the checked directory. Every file is made once by
// one doctor and never changed (a claim by exclusive create, an empty
// marker, a result put in place by a rename), so a share whose cached
// reads or locks are unsound, the very thing being checked, still carries
// the group: a name that was never there before cannot be served stale.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct PeerGroup {
    int self = 0;   // this doctor's place, 1..count
    int count = 0;
    std::string run;  // the first doctor's token: names this run's files
    std::vector<std::string> hosts;  // by place - 1
    std::vector<int> pids;
};

// Claims a place and waits up to `waitSeconds` until `count` doctors are
// there and each has seen the same group. False with the reason in
// `problem` (`usage` true when no place could be had at all).
bool JoinPeers(int count, int waitSeconds, const std::string& token, PeerGroup* group, std::string* problem,
               bool* usage);
// "NET$DOC.<run>.<rest>"
std::string RunFile(const PeerGroup& group, const std::string& rest);
// Marks that this doctor has done `step`.
bool MarkStep(const PeerGroup& group, const std::string& step, std::string* problem);
// Waits until doctor `peer` has marked `step`.
bool AwaitStep(const PeerGroup& group, const std::string& step, int peer, int32_t timeoutMs, std::string* problem,
               int* followed = nullptr);
// Waits until every other doctor has marked `step` (all but `except` too
// when it is not 0); `only` not 0: that doctor alone.
// `followed`, when given, gets the place of a doctor whose giving up
// ended the wait (0 otherwise): its own problem is the cause.
bool AwaitEveryone(const PeerGroup& group, const std::string& step, int except, int32_t timeoutMs,
                   std::string* problem, int only = 0, int* followed = nullptr);
// Waits until each of `names` exists.
bool AwaitFiles(const std::vector<std::string>& names, int32_t timeoutMs, std::string* problem);
