// How doctors meet.
//
// Place k is the file NET$DOC.Pk, made by exclusive create: "nptest-doctor
// HOST PID TOKEN ADDRESS" (ADDRESS, the host's network address, "-" when it
// has none; doctors built before it end the line at TOKEN). The first `count` places make the group once each of
// their doctors has marked (NET$DOC.RUN.J.k) that it sees the same run, the
// token of place 1: a doctor still leaving an earlier run holds its place
// for a moment but never marks the new run. A place whose doctor ran on
// this host and is gone is taken over; one left by another host stays,
// and is named while the others wait.
//
// Every look for a name another host makes starts with a listing of the
// directory: an NFS client keeps "no such name" for up to 30 s by default,
// and doctors that waited it out at every step took 11 to 15 minutes.
#include "doctor/Peers.h"

#include <sstream>

#include "doctor/Files.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Host.h"
#include "platform/LastError.h"
#include "platform/Process.h"
#include "program/FatalError.h"
#include "program/RetryPause.h"

namespace {

constexpr int kMaxPlaces = 256;
// How often the waiting doctor tells what it waits for.
constexpr int64_t kReportEveryMs = 10000;

struct Claim {
    std::string host;
    int pid = 0;
    std::string token;
    std::string address;  // empty when the claim names none
};

std::string PlaceName(int place) { return DoctorName("P" + std::to_string(place)); }

// A token names files: letters and digits only, so that no claim can
// point a name at another directory.
bool TokenLike(const std::string& token) {
    if (token.empty() || token.size() > 16) return false;
    for (char c : token) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

bool ReadClaim(const std::string& name, Claim* claim) {
    std::string text;
    if (!ReadWholeFile(name, &text)) return false;
    std::istringstream in(text);
    std::string word;
    Claim read;
    if (!(in >> word >> read.host >> read.pid >> read.token) || word != "nptest-doctor" || !TokenLike(read.token)) {
        return false;
    }
    read.host = Printable(read.host);
    // An address is digits, hex digits, dots and colons, or nothing.
    if (in >> read.address) {
        bool addressLike = read.address.size() <= 45;
        for (char c : read.address) {
            addressLike = addressLike && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                                          c == '.' || c == ':');
        }
        if (!addressLike) read.address.clear();
    }
    *claim = read;
    return true;
}

// How the report names the host of each claim: by its name, and where two
// hosts of the group have the same name (machines cloned from one image,
// say), by its address too, or else by its doctor's process.
std::vector<std::string> HostLabels(const std::vector<Claim>& claims) {
    std::vector<std::string> labels;
    for (const Claim& claim : claims) {
        int same = 0, sameAddress = 0;
        for (const Claim& other : claims) {
            same += other.host == claim.host;
            sameAddress += other.host == claim.host && other.address == claim.address;
        }
        if (same == 1) {
            labels.push_back(claim.host);
        } else if (!claim.address.empty() && sameAddress == 1) {
            labels.push_back(claim.host + "@" + claim.address);
        } else {
            labels.push_back(claim.host + "#" + std::to_string(claim.pid));
        }
    }
    return labels;
}

// Removes place `name` if it still holds `dead`'s claim. Every takeover
// reads the claim again under one lock, on NET$DOC.LOCK: without it two
// doctors could both find the same dead claim, and the later one's removal
// would take the place the earlier one had just claimed anew. Takeovers are
// of this host's places only, so a lock that holds within a host is enough.
bool TakeOverPlace(const std::string& name, const Claim& dead) {
    const std::string lockName = DoctorName("LOCK");
    int16_t lock = -1;
    for (int attempt = 0; attempt < 100 && lock < 0; ++attempt) {
        int16_t made = FileCreateNew(lockName.c_str());
        if (made >= 0) FileClose(made);
        lock = FileOpenShared(lockName.c_str());  // gone again this moment: once more
    }
    if (lock < 0) return false;
    OwnFile(lockName);
    bool removed = false;
    if (LockWithin(lock, 0, 1, 9000) == 0) {
        Claim now;
        removed = ReadClaim(name, &now) && now.host == dead.host && now.pid == dead.pid && now.token == dead.token &&
                  FileDelete(name.c_str()) == 0;
        UnlockAt(lock, 0, 1);
    }
    FileClose(lock);
    // Refused while another doctor has it open: the last one out removes it.
    ForgetOwnFile(lockName);
    FileDelete(lockName.c_str());
    return removed;
}

// A place that no doctor can ever claim or read: something other than a
// file under its name, or a file this user may not read. True, with the
// problem told, when the last read of `name` was refused so.
bool PlaceRefused(const std::string& name, std::string* problem) {
    if (FileRefusal()[0] == '\0') return false;
    *problem = "cannot read " + name + ": " + FileRefusal();
    return true;
}

void Say(const std::string& text) {
    std::string line = "nptest-doctor: " + text + "\n";
    StderrWrite(line.data(), line.size());
}

}  // namespace

std::string RunFile(const PeerGroup& group, const std::string& rest) { return DoctorName(group.run + "." + rest); }

bool JoinPeers(int count, int waitSeconds, const std::string& token, PeerGroup* group, std::string* problem,
               bool* usage) {
    *usage = false;
    const std::string host = HostName();
    const std::string address = HostAddress();
    const std::string claimText = "nptest-doctor " + host + " " + std::to_string(ProcessId()) + " " + token + " " +
                                  (address.empty() ? "-" : address) + "\n";
    int self = 0;
    for (int place = 1; place <= kMaxPlaces && self == 0; ++place) {
        std::string name = PlaceName(place);
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (CreateOwnFile(name, claimText)) {
                self = place;
                break;
            }
            // An SFTP server refuses an exclusive create of a name taken
            // with "permission denied" rather than "exists".
            if (lastError != 17 && FileExists(name.c_str()) != 1) {
                *problem = "cannot make " + name + ": " + LastErrorText();
                *usage = true;
                return false;
            }
            Claim claim;
            FileListDirectory();
            if (!ReadClaim(name, &claim)) {
                if (PlaceRefused(name, problem)) {
                    *usage = true;
                    return false;
                }
                // Being made or being removed this moment: look again.
                DosSleep(20);
                if (FileExists(name.c_str()) == 0) continue;
                if (attempt < 20) continue;
                break;
            }
            if (claim.host == host && !ProcessAlive(claim.pid) && TakeOverPlace(name, claim)) continue;
            break;
        }
    }
    if (self == 0) {
        *problem = "no place free among NET$DOC.P1 to NET$DOC.P" + std::to_string(kMaxPlaces);
        *usage = true;
        return false;
    }
    if (self > count) {
        std::string holders;
        for (int place = 1; place <= count; ++place) {
            Claim claim;
            if (ReadClaim(PlaceName(place), &claim)) {
                holders += (holders.empty() ? "" : ", ") + claim.host + " pid " + std::to_string(claim.pid);
            }
        }
        *problem = "the " + std::to_string(count) + " places of this check are taken (" + holders +
                   "); if no doctor runs there any more, remove their NET$DOC.P files";
        *usage = true;
        return false;
    }
    group->self = self;
    group->count = count;
    int64_t deadline = MonotonicMs() + int64_t{waitSeconds} * 1000;
    int64_t nextReport = MonotonicMs() + kReportEveryMs;
    int pauseMs = 0;
    std::string marked;  // the join marker made for the run seen last
    for (;;) {
        FileListDirectory();
        std::vector<Claim> claims(static_cast<size_t>(count));
        int present = 0;
        std::string silent;  // claimed places whose doctors have not joined the run
        for (int place = 1; place <= count; ++place) {
            if (ReadClaim(PlaceName(place), &claims[static_cast<size_t>(place - 1)])) {
                ++present;
            } else if (PlaceRefused(PlaceName(place), problem)) {
                *usage = true;
                return false;
            }
        }
        if (present == count) {
            group->run = claims[0].token;
            std::string mine = RunFile(*group, "J." + std::to_string(self));
            if (mine != marked) {
                if (!marked.empty()) RemoveOwnFile(marked);
                if (!CreateOwnFile(mine, "")) {
                    *problem = "cannot make " + mine + ": " + LastErrorText();
                    return false;
                }
                marked = mine;
            }
            int joined = 0;
            for (int place = 1; place <= count; ++place) {
                if (FileExists(RunFile(*group, "J." + std::to_string(place)).c_str()) == 1) {
                    ++joined;
                } else {
                    const Claim& claim = claims[static_cast<size_t>(place - 1)];
                    silent += (silent.empty() ? "" : ", ") + PlaceName(place) + " (" + claim.host + " pid " +
                              std::to_string(claim.pid) + ")";
                }
            }
            if (joined == count) {
                group->hosts = HostLabels(claims);
                group->pids.clear();
                for (const Claim& claim : claims) group->pids.push_back(claim.pid);
                return true;
            }
        }
        if (PendingTermination() != 0) {
            *problem = "interrupted while waiting for the other doctors";
            return false;
        }
        // A place claimed by a doctor that never joins was most likely left
        // by one that was killed on another host.
        const std::string waiting =
            silent.empty() ? std::to_string(present) + " of " + std::to_string(count) + " doctors came"
                           : "no answer from " + silent + "; if no doctor runs there, remove its file";
        int64_t now = MonotonicMs();
        if (now >= deadline) {
            *problem = waiting + (silent.empty() ? " within " + std::to_string(waitSeconds) + " s" : "");
            return false;
        }
        if (now >= nextReport) {
            Say("waiting for the other doctors: " + waiting);
            nextReport = now + kReportEveryMs;
        }
        PauseBeforeRetry(&pauseMs);
    }
}

bool MarkStep(const PeerGroup& group, const std::string& step, std::string* problem) {
    std::string name = RunFile(group, step + "." + std::to_string(group.self));
    if (CreateOwnFile(name, "")) return true;
    // A marker is a name and nothing more: one there already says what
    // this one would. Through a stock GlusterFS mount the exclusive create
    // of a marker no other doctor makes was seen to fail with "exists" (2
    // of 14 runs), which left the others waiting three minutes for it.
    if (lastError == 17 && FileExists(name.c_str()) == 1) {
        OwnFile(name);
        return true;
    }
    *problem = "cannot make " + name + ": " + LastErrorText();
    return false;
}

namespace {

// Waits until each of `names` exists; false with the index of one missing
// in `missing` (-1 when interrupted). `gaveUp[i]`, when given, is a name
// whose presence says that names[i] will never come: the wait ends at once,
// with `*early` set.
bool AwaitNames(const std::vector<std::string>& names, int32_t timeoutMs, int* missing,
                const std::vector<std::string>& gaveUp = {}, bool* early = nullptr) {
    int64_t deadline = MonotonicMs() + timeoutMs;
    int pauseMs = 0;
    std::vector<bool> seen(names.size(), false);
    for (;;) {
        FileListDirectory();
        int left = -1;
        for (size_t i = 0; i < names.size(); ++i) {
            if (!seen[i] && FileExists(names[i].c_str()) == 1) seen[i] = true;
            if (seen[i]) continue;
            left = static_cast<int>(i);
            if (i < gaveUp.size() && FileExists(gaveUp[i].c_str()) == 1 && FileExists(names[i].c_str()) != 1) {
                *missing = left;
                *early = true;
                return false;
            }
        }
        if (left < 0) return true;
        if (PendingTermination() != 0) {
            *missing = -1;
            return false;
        }
        if (MonotonicMs() >= deadline) {
            *missing = left;
            return false;
        }
        PauseBeforeRetry(&pauseMs);
    }
}

}  // namespace

bool AwaitFiles(const std::vector<std::string>& names, int32_t timeoutMs, std::string* problem) {
    int missing = 0;
    if (AwaitNames(names, timeoutMs, &missing)) return true;
    *problem = missing < 0 ? "interrupted"
                           : names[static_cast<size_t>(missing)] + " did not come within " +
                                 std::to_string(timeoutMs / 1000) + " s";
    return false;
}

bool AwaitStep(const PeerGroup& group, const std::string& step, int peer, int32_t timeoutMs, std::string* problem,
               int* followed) {
    return AwaitEveryone(group, step, 0, timeoutMs, problem, peer, followed);
}

bool AwaitEveryone(const PeerGroup& group, const std::string& step, int except, int32_t timeoutMs,
                   std::string* problem, int only, int* followed) {
    // A doctor that has published its figures has given up the checks
    // (it publishes them once it has made every step, or met a problem):
    // its next step will not come, and its figures say why.
    std::vector<std::string> names, gaveUp;
    std::vector<int> peers;
    for (int peer = 1; peer <= group.count; ++peer) {
        if (only != 0 ? peer != only : peer == group.self || peer == except) continue;
        names.push_back(RunFile(group, step + "." + std::to_string(peer)));
        gaveUp.push_back(RunFile(group, "V." + std::to_string(peer)));
        peers.push_back(peer);
    }
    int missing = 0;
    bool early = false;
    if (AwaitNames(names, timeoutMs, &missing, gaveUp, &early)) return true;
    if (missing < 0) {
        *problem = "interrupted";
    } else {
        int peer = peers[static_cast<size_t>(missing)];
        if (early && followed != nullptr) *followed = peer;
        *problem = "the doctor on " + group.hosts[static_cast<size_t>(peer - 1)] + " (place " + std::to_string(peer) +
                   (early ? ") gave up (" : ") stopped answering (") + step + ")";
    }
    return false;
}

