// The checks across hosts.
#include "doctor/Shared.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "doctor/Files.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/Process.h"
#include "program/FatalError.h"
#include "results/ResultsLog.h"

namespace {

constexpr int kIncrements = 200;     // from every host
constexpr int kStaleRoundsMin = 20;  // writes, every host writing in turn
constexpr int32_t kRecordSize = 12;  // as the stations' shared record
constexpr int32_t kCounterSize = 4;
// A peer behind a slow link takes its time over 200 locked increments.
constexpr int32_t kStepTimeoutMs = 180000;
constexpr int32_t kLockTimeoutMs = 60000;
constexpr int32_t kRecordMark = 0x4E505444;  // "DTPN": a record the doctor wrote
// Groups started at once, and the pause between a host's two joins in each.
constexpr int kJoinRounds = 10;
constexpr int kJoinGapMs = 20;

struct Step {
    const PeerGroup& group;
    std::string problem;
    int followed = 0;  // the place whose doctor gave up first, when that ended this one's checks
};

// Waits for every other doctor's `name` mark, or doctor `peer`'s alone.
bool Everyone(Step* step, const std::string& name) {
    return AwaitEveryone(step->group, name, 0, kStepTimeoutMs, &step->problem, 0, &step->followed);
}
bool From(Step* step, const std::string& name, int peer) {
    return AwaitStep(step->group, name, peer, kStepTimeoutMs, &step->problem, &step->followed);
}

bool Failed(Step* step, const std::string& what) {
    if (step->problem.empty()) step->problem = what + ": " + LastErrorText();
    return false;
}

// Reads count bytes from the start of the file. A read that ends early
// records no error of its own, so the step's problem then says how far the
// file went instead of naming an older, unrelated failure.
bool ReadAt0(Step* step, int16_t handle, void* bytes, uint16_t count, const char* what) {
    if (FileSeek(handle, 0) != 0) return Failed(step, what);
    int16_t got = FileRead(handle, bytes, count);
    if (got == static_cast<int16_t>(count)) return true;
    if (got < 0) return Failed(step, what);
    if (step->problem.empty()) {
        step->problem = std::string(what) + ": the file ended after " + std::to_string(got) + " of " +
                        std::to_string(count) + " bytes";
    }
    return false;
}

bool WriteAt0(int16_t handle, const void* bytes, uint16_t count) {
    return FileSeek(handle, 0) == 0 && FileWrite(handle, bytes, count) == count;
}

// One locked read-modify-write of the counter, as a station changes the
// shared record.
bool Increment(Step* step, int16_t counter) {
    int16_t locked = LockWithin(counter, 0, kCounterSize, kLockTimeoutMs);
    if (locked != 0) {
        if (locked == -1) return Failed(step, "lock of the counter");
        step->problem = "the counter's lock could not be had";
        return false;
    }
    int32_t value = 0;
    bool done = ReadAt0(step, counter, &value, sizeof value, "increment");
    ++value;
    done = done && WriteAt0(counter, &value, sizeof value);
    int16_t error = lastError;
    UnlockAt(counter, 0, kCounterSize);
    lastError = error;
    return done || Failed(step, "increment");
}

bool LockedRead(Step* step, int16_t handle, void* bytes, uint16_t count) {
    if (LockWithin(handle, 0, count, kLockTimeoutMs) != 0) return Failed(step, "lock for a read");
    bool done = ReadAt0(step, handle, bytes, count, "locked read");
    int16_t error = lastError;
    UnlockAt(handle, 0, count);
    lastError = error;
    return done;
}

bool Increments(Step* step, PeerFigures* mine) {
    int16_t counter = FileOpenShared(RunFile(step->group, "C").c_str());
    if (counter < 0) return Failed(step, "open of the counter");
    bool done = true;
    for (int i = 0; i < kIncrements && done; ++i) {
        done = Increment(step, counter);
        if (done) ++mine->increments;
    }
    FileClose(counter);
    if (!done || !MarkStep(step->group, "I", &step->problem) || !Everyone(step, "I")) {
        return false;
    }
    counter = FileOpenShared(RunFile(step->group, "C").c_str());
    if (counter < 0) return Failed(step, "open of the counter");
    int32_t value = 0;
    done = LockedRead(step, counter, &value, sizeof value);
    FileClose(counter);
    if (done) mine->finalCount = value;
    return done;
}

struct Record {
    int32_t round;
    int32_t writer;
    int32_t mark;
};

// The writer's speed record beside the shared one, laid out as the
// stations' data records are (in use, then the speed), written without the
// lock before the locked write as a station publishes its speed before it
// counts itself off.
constexpr int32_t kSpeedRecordSize = 5;
int32_t SpeedRecordOffset(int writer) { return kRecordSize + kSpeedRecordSize * (writer - 1); }
void EncodeSpeed(int32_t value, uint8_t bytes[kSpeedRecordSize]) {
    bytes[0] = 0xFF;
    for (int i = 0; i < 4; ++i) bytes[1 + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

// A read without the lock, as a refresh makes it. A server that enforces
// byte-range locks (Samba, Windows) refuses it while another host holds the
// record locked, as the other readers do in turns here; the refresh then
// reads again, and so does this, for up to kLockTimeoutMs.
bool RefreshRead(int16_t reader, int32_t position, void* bytes, uint16_t count) {
    int64_t deadline = MonotonicMs() + kLockTimeoutMs;
    for (;;) {
        if (FileReadAt(reader, position, bytes, count) == count) return true;
        if (MonotonicMs() >= deadline || PendingTermination() != 0) return false;
        DosSleep(5);
    }
}

// Every host writes the record in turn; after each write every other host
// reads it once under the lock, as a station reads before a change, and
// once through the uncached reader, as an idle station's refresh does.
bool StaleReads(Step* step, PeerFigures* mine) {
    const PeerGroup& group = step->group;
    int16_t record = FileOpenShared(RunFile(group, "R").c_str());
    if (record < 0) return Failed(step, "open of the record");
    int16_t reader = FileOpenUncachedReader(record);
    if (reader < 0) {
        FileClose(record);
        return Failed(step, "open of the uncached reader");
    }
    const int rounds = std::max(kStaleRoundsMin, 2 * group.count);
    bool done = true;
    for (int round = 0; round < rounds && done; ++round) {
        const int writer = round % group.count + 1;
        const std::string seen = "S" + std::to_string(round);
        if (writer == group.self) {
            const std::string previous = "S" + std::to_string(round - 1);
            if (round > 0 && !Everyone(step, previous)) {
                done = false;
                break;
            }
            Record written = {round + 1, writer, kRecordMark};
            uint8_t speed[kSpeedRecordSize];
            EncodeSpeed(round + 1, speed);
            if (FileSeek(record, SpeedRecordOffset(writer)) != SpeedRecordOffset(writer) ||
                FileWrite(record, speed, sizeof speed) != sizeof speed) {
                done = Failed(step, "write of the speed record");
                break;
            }
            if (LockWithin(record, 0, kRecordSize, kLockTimeoutMs) != 0) {
                done = Failed(step, "lock for a write");
                break;
            }
            done = WriteAt0(record, &written, sizeof written) || Failed(step, "write of the record");
            UnlockAt(record, 0, kRecordSize);
            done = done && MarkStep(group, "W" + std::to_string(round), &step->problem);
        } else {
            done = From(step, "W" + std::to_string(round), writer);
            Record read = {};
            done = done && LockedRead(step, record, &read, sizeof read);
            if (done) {
                ++mine->lockedReads;
                if (read.round != round + 1 || read.writer != writer || read.mark != kRecordMark) ++mine->lockedStale;
                Record refreshed = {};
                uint8_t speed[kSpeedRecordSize], wanted[kSpeedRecordSize];
                EncodeSpeed(round + 1, wanted);
                if (!RefreshRead(reader, 0, &refreshed, sizeof refreshed) ||
                    !RefreshRead(reader, SpeedRecordOffset(writer), speed, sizeof speed)) {
                    done = Failed(step, "uncached read");
                } else {
                    // The shared record as a refresh reads it, the speed
                    // record as the aggregate does.
                    mine->refreshReads += 2;
                    if (refreshed.round != round + 1 || refreshed.writer != writer || refreshed.mark != kRecordMark) {
                        ++mine->refreshStale;
                    }
                    if (memcmp(speed, wanted, sizeof speed) != 0) ++mine->refreshStale;
                }
            }
        }
        done = done && MarkStep(group, seen, &step->problem);
    }
    done = done && Everyone(step, "S" + std::to_string(rounds - 1));
    FileClose(reader);
    FileClose(record);
    return done;
}

// One station's create-or-join of `name`, as a station starting in an empty
// directory makes it: the exclusive create and the first record (a zero
// count) when nobody has the file open, then the shared open, asked again
// while another host holds its create. The open, or -1.
int16_t CreateOrOpen(Step* step, const std::string& name) {
    const int64_t deadline = MonotonicMs() + kLockTimeoutMs;
    for (;;) {
        int16_t exclusive = FileCreateExclusive(name.c_str());
        int16_t inFlight = -1;
        if (exclusive >= 0) {
            const int32_t zero = 0;
            bool written = FileWrite(exclusive, &zero, sizeof zero) == sizeof zero;
            // Another station of this host opening the file just then, its
            // open still out when the create closes: with several stations
            // a host some always are.
            inFlight = FileOpenUncachedReader(exclusive);
            FileClose(exclusive);
            if (!written) {
                if (inFlight >= 0) FileClose(inFlight);
                return Failed(step, "first record of a join file"), -1;
            }
        }
        int16_t shared = FileOpenShared(name.c_str());
        if (inFlight >= 0) {
            int16_t error = lastError;
            FileClose(inFlight);
            lastError = error;
        }
        if (shared >= 0) return shared;
        if ((lastError != 13 && lastError != 2) || MonotonicMs() >= deadline || PendingTermination() != 0) {
            return Failed(step, "open of a join file"), -1;
        }
        DosSleep(1);
    }
}

// Every host starts two stations at once into a fresh file of the round,
// round after round: the first second of a group, when the stations of the
// host that creates the file open it right behind the create and the other
// hosts' joins arrive at the same moment. A client that serves some of those
// opens from its cache hands out a count twice. The second station joins a
// little after the first, so that other hosts' joins come between.
bool JoinsAtOnce(Step* step, PeerFigures* mine) {
    const PeerGroup& group = step->group;
    bool done = true;
    for (int round = 0; round < kJoinRounds && done; ++round) {
        const std::string name = RunFile(group, "J" + std::to_string(round));
        // Names differ by more than case: an SMB share may not tell "j0.1"
        // from "J0.1".
        const std::string go = "B" + std::to_string(round);
        if (group.self == 1) OwnFile(name);
        done = MarkStep(group, go, &step->problem) && Everyone(step, go);
        if (!done) break;
        int16_t first = CreateOrOpen(step, name);
        int16_t second = first < 0 ? -1 : CreateOrOpen(step, name);
        done = second >= 0 && Increment(step, first);  // the first station counts itself in
        if (done) DosSleep(kJoinGapMs);
        done = done && Increment(step, second);
        if (done) mine->joins += 2;
        const std::string joined = "J" + std::to_string(round);
        done = done && MarkStep(group, joined, &step->problem) && Everyone(step, joined);
        int32_t count = 0;
        done = done && LockedRead(step, first, &count, sizeof count);
        if (done) mine->joinsCounted += count;
        if (second >= 0) FileClose(second);
        if (first >= 0) FileClose(first);
        const std::string counted = "K" + std::to_string(round);
        done = done && MarkStep(group, counted, &step->problem) && Everyone(step, counted);
        if (group.self == 1) RemoveOwnFile(name);
    }
    return done;
}

// Every host in turn holds the record lock, a shared open of one file and
// an exclusive create of another; every other host tries each once.
bool LocksAcross(Step* step, PeerFigures* mine) {
    const PeerGroup& group = step->group;
    int16_t record = FileOpenShared(RunFile(group, "R").c_str());
    if (record < 0) return Failed(step, "open of the record");
    const std::string sharedName = RunFile(group, "S");
    bool done = true;
    for (int holder = 1; holder <= group.count && done; ++holder) {
        const std::string exclusiveName = RunFile(group, "X" + std::to_string(holder));
        const std::string round = std::to_string(holder);
        if (holder == group.self) {
            if (LockWithin(record, 0, kRecordSize, kLockTimeoutMs) != 0) {
                done = Failed(step, "lock to hold");
                break;
            }
            int16_t shared = FileOpenShared(sharedName.c_str());
            OwnFile(exclusiveName);
            int16_t exclusive = FileCreateExclusive(exclusiveName.c_str());
            if (shared < 0 || exclusive < 0) done = Failed(step, "open to hold");
            done = done && MarkStep(group, "L" + round, &step->problem) && Everyone(step, "M" + round);
            UnlockAt(record, 0, kRecordSize);
            if (shared >= 0) FileClose(shared);
            if (exclusive >= 0) FileClose(exclusive);
            RemoveOwnFile(exclusiveName);
        } else {
            done = From(step, "L" + round, holder);
            if (!done) break;
            ++mine->lockTries;
            FileSeek(record, 0);
            int16_t attempt = FileTryLock(record, kRecordSize);
            if (attempt == 0) {
                ++mine->lockGranted;
                UnlockAt(record, 0, kRecordSize);
            }
            FileSeek(record, 0);
            int16_t probe = FileLockHolder(record, kRecordSize);
            if (attempt == kLockNoAnswer || probe == kLockNoAnswer || attempt == -1 || probe == -1) {
                done = Failed(step, "lock attempt");
                break;
            }
            if (probe != kLockHeld) ++mine->probeMissed;
            mine->modeTries += 2;
            int16_t exclusive = FileCreateExclusive(sharedName.c_str());
            if (exclusive >= 0 || lastError != 13) ++mine->modeGranted;
            if (exclusive >= 0) FileClose(exclusive);
            int16_t shared = FileOpenShared(exclusiveName.c_str());
            if (shared >= 0 || lastError != 13) ++mine->modeGranted;
            if (shared >= 0) FileClose(shared);
            done = MarkStep(group, "M" + round, &step->problem);
        }
    }
    FileClose(record);
    return done;
}

std::string OneLine(const std::string& text) {
    std::string line = text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    return line;
}

std::string Fraction(long part, long whole) { return std::to_string(part) + " of " + std::to_string(whole); }

DoctorCheck Named(const char* name, const char* title) {
    DoctorCheck check;
    check.name = name;
    check.title = title;
    return check;
}

// The share's verdict from a count of what went wrong.
void Judge(DoctorCheck* check, bool wrong, const std::string& figure, ShareKind kind) {
    check->outcome = wrong ? CheckOutcome::kFail : CheckOutcome::kPass;
    check->figure = figure;
    if (wrong) check->mend = MendFor(check->name, kind);
}

// Where the stale reads were: " (at HOST: 9 of 10, ...)", or nothing.
std::string StaleAt(const std::vector<PeerFigures>& all, bool refresh) {
    std::string where;
    for (const PeerFigures& f : all) {
        long stale = refresh ? f.refreshStale : f.lockedStale;
        long reads = refresh ? f.refreshReads : f.lockedReads;
        if (stale != 0) where += (where.empty() ? " (at " : ", ") + f.host + ": " + Fraction(stale, reads);
    }
    return where.empty() ? where : where + ")";
}

const DoctorCheck kSharedChecks[] = {
    Named("increments_across_hosts", "locked increments from every host"),
    Named("stale_reads_across_hosts", "write seen by the next locked read"),
    Named("refresh_across_hosts", "write seen by the next refresh"),
    Named("lock_refused_across_hosts", "lock held at one host refused"),
    Named("sharing_across_hosts", "sharing modes across hosts"),
    Named("joins_across_hosts", "joins at one instant all counted"),
    Named("every_host", "every host's own checks"),
    Named("clocks_across_hosts", "hosts' clocks within 50 ms"),
};

}  // namespace

std::string FormatPeerFigures(const PeerFigures& f) {
    std::ostringstream out;
    out << "host " << OneLine(f.host) << "\npid " << f.pid << "\nincrements " << f.increments << "\nfinal "
        << f.finalCount << "\nlocked " << f.lockedReads << " " << f.lockedStale << "\nrefresh " << f.refreshReads
        << " " << f.refreshStale << "\nlocks " << f.lockTries << " " << f.lockGranted << " " << f.probeMissed
        << "\nmodes " << f.modeTries << " " << f.modeGranted << "\njoins " << f.joins << " " << f.joinsCounted
        << "\n";
    if (f.clockMeasured) out << "clock " << f.clockOffsetUs << " " << f.clockUncertaintyUs << "\n";
    if (!f.problem.empty()) out << "problem " << OneLine(f.problem) << "\n";
    if (f.followed != 0) out << "followed " << f.followed << "\n";
    for (const DoctorCheck& check : f.checks) {
        std::string outcome = OutcomeWord(check.outcome);
        std::replace(outcome.begin(), outcome.end(), ' ', '-');
        out << "check " << check.name << " " << outcome << " " << OneLine(check.figure) << "\n";
    }
    out << "end\n";
    return out.str();
}

bool ParsePeerFigures(const std::string& text, PeerFigures* figures) {
    PeerFigures parsed;
    std::istringstream in(text);
    bool ended = false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        std::string rest;
        std::getline(words >> std::ws, rest);
        std::istringstream values(rest);
        bool good = true;
        if (key == "end") {
            ended = true;
            break;
        } else if (key == "host") {
            parsed.host = rest;
        } else if (key == "pid") {
            good = static_cast<bool>(values >> parsed.pid);
        } else if (key == "increments") {
            good = static_cast<bool>(values >> parsed.increments);
        } else if (key == "final") {
            good = static_cast<bool>(values >> parsed.finalCount);
        } else if (key == "locked") {
            good = static_cast<bool>(values >> parsed.lockedReads >> parsed.lockedStale);
        } else if (key == "refresh") {
            good = static_cast<bool>(values >> parsed.refreshReads >> parsed.refreshStale);
        } else if (key == "locks") {
            good = static_cast<bool>(values >> parsed.lockTries >> parsed.lockGranted >> parsed.probeMissed);
        } else if (key == "modes") {
            good = static_cast<bool>(values >> parsed.modeTries >> parsed.modeGranted);
        } else if (key == "joins") {
            good = static_cast<bool>(values >> parsed.joins >> parsed.joinsCounted);
        } else if (key == "clock") {
            good = static_cast<bool>(values >> parsed.clockOffsetUs >> parsed.clockUncertaintyUs) &&
                   parsed.clockUncertaintyUs >= 0 && std::labs(parsed.clockOffsetUs) < 1000000000000L &&
                   parsed.clockUncertaintyUs < 1000000000000L;
            parsed.clockMeasured = good;
        } else if (key == "followed") {
            good = static_cast<bool>(values >> parsed.followed) && parsed.followed > 0;
        } else if (key == "problem") {
            parsed.problem = rest.empty() ? "a step failed" : rest;
        } else if (key == "check") {
            DoctorCheck check;
            std::string outcome;
            good = static_cast<bool>(values >> check.name >> outcome);
            std::replace(outcome.begin(), outcome.end(), '-', ' ');
            good = good && OutcomeOfWord(outcome, &check.outcome);
            std::getline(values >> std::ws, check.figure);
            if (good) parsed.checks.push_back(check);
        }
        if (!good) return false;
    }
    if (!ended) return false;
    parsed.host = Printable(parsed.host);
    parsed.problem = Printable(parsed.problem);
    for (DoctorCheck& check : parsed.checks) {
        check.name = Printable(check.name);
        check.figure = Printable(check.figure);
    }
    *figures = parsed;
    return true;
}

namespace {

std::string Milliseconds(long microseconds) {
    char text[32];
    snprintf(text, sizeof text, "%.1f ms", microseconds / 1000.0);
    return text;
}

// Each host's clock against the middle one of all (the lower of the two
// middle ones for an even count): a host beyond the tolerance by more than
// the two measurements' uncertainty is named, with how far and which way;
// two hosts apart name each other. A difference beyond the tolerance that
// the uncertainty could explain (a loaded server, a slow link) cannot tell:
// it names no clock as wrong that may be right.
void JudgeClocks(const std::vector<PeerFigures>& all, DoctorCheck* check) {
    std::vector<const PeerFigures*> measured;
    for (const PeerFigures& f : all) {
        if (f.clockMeasured) measured.push_back(&f);
    }
    if (measured.size() < 2) {
        check->outcome = CheckOutcome::kCannotTell;
        check->figure = Fraction(static_cast<long>(measured.size()), static_cast<long>(all.size())) + " clocks measured";
        return;
    }
    std::vector<const PeerFigures*> sorted = measured;
    std::sort(sorted.begin(), sorted.end(),
              [](const PeerFigures* a, const PeerFigures* b) { return a->clockOffsetUs < b->clockOffsetUs; });
    const PeerFigures* middle = sorted[(sorted.size() - 1) / 2];
    long widest = 0, uncertainty = 0;
    bool unsure = false;
    std::string off;
    for (const PeerFigures* f : measured) {
        uncertainty = std::max(uncertainty, f->clockUncertaintyUs);
        if (f == middle) continue;
        // The offset is the server's clock less the host's: a smaller one is
        // a clock ahead.
        long difference = f->clockOffsetUs - middle->clockOffsetUs;
        widest = std::max(widest, std::labs(difference));
        if (std::labs(difference) <= kClockToleranceUs) continue;
        if (std::labs(difference) - f->clockUncertaintyUs - middle->clockUncertaintyUs <= kClockToleranceUs) {
            unsure = true;
            continue;
        }
        off += (off.empty() ? "" : "; ") + f->host + "'s clock " + Milliseconds(std::labs(difference)) +
               (difference < 0 ? " ahead of " : " behind ") + middle->host + "'s";
    }
    std::string figure = "widest difference " + Milliseconds(widest) + " (each within " + Milliseconds(uncertainty) +
                         ", from the file server's time stamps)";
    if (measured.size() < all.size()) {
        figure += ", " + Fraction(static_cast<long>(measured.size()), static_cast<long>(all.size())) + " clocks measured";
    }
    if (off.empty()) {
        check->outcome = measured.size() < all.size() || unsure ? CheckOutcome::kCannotTell : CheckOutcome::kPass;
        check->figure = figure;
        return;
    }
    check->outcome = CheckOutcome::kFail;
    check->figure = off + "; " + figure;
    check->mend = "keep every host's clock set by NTP (chrony or systemd-timesyncd)";
}

}  // namespace

std::vector<DoctorCheck> SharedChecksNotRun() {
    std::vector<DoctorCheck> checks(std::begin(kSharedChecks), std::end(kSharedChecks));
    for (DoctorCheck& check : checks) {
        check.outcome = CheckOutcome::kNotRun;
        check.figure = "needs doctors on other hosts: --peers N";
    }
    return checks;
}

std::vector<DoctorCheck> JudgePeers(const std::vector<PeerFigures>& all, ShareKind kind) {
    std::vector<DoctorCheck> checks(std::begin(kSharedChecks), std::end(kSharedChecks));
    std::string problem;
    long increments = 0, lockedReads = 0, lockedStale = 0, refreshReads = 0, refreshStale = 0;
    long lockTries = 0, lockGranted = 0, probeMissed = 0, modeTries = 0, modeGranted = 0;
    long joins = 0, joinsCounted = -1;
    for (const PeerFigures& f : all) {
        joins += f.joins;
        // Each host read every round's count; the largest sum is the file's.
        joinsCounted = std::max(joinsCounted, f.joinsCounted);
        // The cause rather than its echo: a doctor that stopped because
        // another gave up says only that.
        if (!f.problem.empty() && f.followed == 0 && problem.empty()) problem = f.host + ": " + f.problem;
        increments += f.increments;
        lockedReads += f.lockedReads;
        lockedStale += f.lockedStale;
        refreshReads += f.refreshReads;
        refreshStale += f.refreshStale;
        lockTries += f.lockTries;
        lockGranted += f.lockGranted;
        probeMissed += f.probeMissed;
        modeTries += f.modeTries;
        modeGranted += f.modeGranted;
    }
    for (const PeerFigures& f : all) {
        if (!f.problem.empty() && problem.empty()) problem = f.host + ": " + f.problem;
    }
    if (!problem.empty()) {
        for (DoctorCheck& check : checks) {
            check.outcome = CheckOutcome::kCannotTell;
            check.figure = problem;
        }
    } else {
        // The counter as the last host to read it saw it, and any host that
        // read less.
        long kept = -1;
        std::string disagree;
        for (const PeerFigures& f : all) {
            kept = std::max(kept, f.finalCount);
        }
        for (const PeerFigures& f : all) {
            if (f.finalCount != kept) disagree += "; " + f.host + " read " + std::to_string(f.finalCount);
        }
        Judge(&checks[0], kept != increments || !disagree.empty(), Fraction(kept, increments) + " kept" + disagree,
              kind);
        Judge(&checks[1], lockedStale != 0, Fraction(lockedStale, lockedReads) + " reads stale" + StaleAt(all, false),
              kind);
        Judge(&checks[2], refreshStale != 0,
              Fraction(refreshStale, refreshReads) + " reads stale" + StaleAt(all, true), kind);
        std::string locks = Fraction(lockTries - lockGranted, lockTries) + " attempts refused";
        if (probeMissed != 0) locks += ", " + Fraction(probeMissed, lockTries) + " probes saw no holder";
        Judge(&checks[3], lockGranted != 0 || probeMissed != 0, locks, kind);
        Judge(&checks[4], modeGranted != 0, Fraction(modeTries - modeGranted, modeTries) + " opens refused", kind);
        long lost = joins - joinsCounted;
        Judge(&checks[5], lost != 0,
              Fraction(lost, joins) + " joins lost (" + std::to_string(kJoinRounds) + " groups started at once, two " +
                  "stations a host)",
              kind);
    }
    // Every host's own checks, from what each published.
    DoctorCheck& hosts = checks[6];
    std::string failed, unknown;
    long sound = 0;
    for (const PeerFigures& f : all) {
        bool anyFail = false, anyUnknown = false;
        for (const DoctorCheck& check : f.checks) {
            if (check.outcome == CheckOutcome::kFail) {
                failed += (failed.empty() ? "" : "; ") + f.host + ": " + check.name;
                anyFail = true;
            } else if (check.outcome == CheckOutcome::kCannotTell) {
                unknown += (unknown.empty() ? "" : "; ") + f.host + ": " + check.name;
                anyUnknown = true;
            }
        }
        if (!anyFail && !anyUnknown) ++sound;
    }
    std::string figure = Fraction(sound, static_cast<long>(all.size())) + " hosts passed";
    if (!failed.empty()) {
        hosts.outcome = CheckOutcome::kFail;
        hosts.figure = figure + " (failed " + failed + ")";
        hosts.mend = "see that host's own table";
    } else if (!unknown.empty()) {
        hosts.outcome = CheckOutcome::kCannotTell;
        hosts.figure = figure + " (cannot tell " + unknown + ")";
    } else {
        hosts.outcome = CheckOutcome::kPass;
        hosts.figure = figure;
    }
    JudgeClocks(all, &checks[7]);
    return checks;
}

namespace {

// This host's clock against the server's, on a file of its own. The
// tightest of the samples is kept: on a loaded server one answer in a few
// comes back quickly, and a sample costs two requests.
void MeasureClock(const PeerGroup& group, PeerFigures* mine) {
    constexpr int kSamples = 12;
    std::string name = RunFile(group, "K." + std::to_string(group.self));
    if (!CreateOwnFile(name, "0")) return;
    int16_t handle = FileOpenPlain(name.c_str(), true);
    if (handle < 0) return;
    ServerClock clock;
    if (MeasureServerClock(handle, kSamples, &clock)) {
        mine->clockMeasured = true;
        mine->clockOffsetUs = static_cast<long>(clock.offsetUs);
        mine->clockUncertaintyUs = static_cast<long>(clock.uncertaintyUs);
    }
    FileClose(handle);
}

}  // namespace

std::vector<DoctorCheck> SharedChecks(const PeerGroup& group, const std::vector<DoctorCheck>& local, ShareKind kind,
                                      std::vector<HostSummary>* hosts) {
    Step step{group, ""};
    PeerFigures mine;
    mine.host = group.hosts[static_cast<size_t>(group.self - 1)];
    mine.pid = group.pids[static_cast<size_t>(group.self - 1)];
    mine.checks = local;
    // The first doctor makes the files every check shares; then each check
    // in turn, as long as none has failed to be made.
    const std::string zeros(kRecordSize, '\0');
    bool ready = group.self != 1 ||
                 (CreateOwnFile(RunFile(group, "C"), zeros.substr(0, kCounterSize)) &&
                  CreateOwnFile(RunFile(group, "R"), zeros) && CreateOwnFile(RunFile(group, "S"), "")) ||
                 Failed(&step, "the shared files");
    if (ready && MarkStep(group, "G", &step.problem) && Everyone(&step, "G") &&
        Increments(&step, &mine) && StaleReads(&step, &mine) && LocksAcross(&step, &mine)) {
        JoinsAtOnce(&step, &mine);
    }
    mine.problem = step.problem;
    mine.followed = step.followed;
    MeasureClock(group, &mine);

    // What each saw, published and read back by all.
    std::vector<PeerFigures> all(static_cast<size_t>(group.count));
    all[static_cast<size_t>(group.self - 1)] = mine;
    std::string published = RunFile(group, "V." + std::to_string(group.self));
    if (!PublishOwnFile(published, FormatPeerFigures(mine)) && mine.problem.empty()) {
        mine.problem = "cannot publish its figures: " + std::string(LastErrorText());
        all[static_cast<size_t>(group.self - 1)] = mine;
    }
    for (int peer = 1; peer <= group.count; ++peer) {
        if (peer == group.self) continue;
        PeerFigures& theirs = all[static_cast<size_t>(peer - 1)];
        std::string name = RunFile(group, "V." + std::to_string(peer));
        std::string problem, text;
        bool read = AwaitFiles({name}, kStepTimeoutMs, &problem) && ReadWholeFile(name, &text) &&
                    ParsePeerFigures(text, &theirs);
        if (!read) {
            theirs = PeerFigures{};
            theirs.problem = "its figures never came" + (problem.empty() ? "" : " (" + problem + ")");
        }
        theirs.host = group.hosts[static_cast<size_t>(peer - 1)];
        theirs.pid = group.pids[static_cast<size_t>(peer - 1)];
    }
    hosts->clear();
    for (int peer = 1; peer <= group.count; ++peer) {
        const PeerFigures& f = all[static_cast<size_t>(peer - 1)];
        HostSummary summary{peer, f.host, f.pid, f.checks};
        for (DoctorCheck& check : summary.checks) {
            for (const DoctorCheck& own : local) {
                if (own.name == check.name) check.title = own.title;
            }
        }
        hosts->push_back(summary);
    }
    std::vector<DoctorCheck> checks = JudgePeers(all, kind);

    // Done: each doctor's files stay until every other has read them. A
    // doctor that has seen every "done" removes its figures, so a figures
    // file gone says "done" too.
    std::string problem;
    if (MarkStep(group, "D", &problem)) {
        for (int peer = 1; peer <= group.count; ++peer) {
            if (peer == group.self) continue;
            std::string done = RunFile(group, "D." + std::to_string(peer));
            std::string figures = RunFile(group, "V." + std::to_string(peer));
            int64_t deadline = MonotonicMs() + kStepTimeoutMs;
            for (;;) {
                FileListDirectory();
                if (FileExists(done.c_str()) == 1 || FileExists(figures.c_str()) != 1 || MonotonicMs() >= deadline ||
                    PendingTermination() != 0) {
                    break;
                }
                DosSleep(20);
            }
        }
    }
    return checks;
}
