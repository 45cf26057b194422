// The doctor's checks on one host.
#include "doctor/Local.h"

#include <algorithm>
#include <cstdio>

#include "doctor/Files.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/Mounts.h"
#include "program/FatalError.h"

namespace {

// Waits short: nothing else holds these files.
constexpr int32_t kLockTimeoutMs = 9000;
constexpr int kTransactions = 50;
constexpr int32_t kRecordSize = 12;  // as the stations' shared record
// Far beyond the end of an empty file, as the stations' presence byte is;
// within reach of a 32-bit position.
constexpr int32_t kBeyondEnd = 1 << 30;
// Record sizes a test run may have, from the smallest to the usual.
constexpr uint16_t kProbeSizes[] = {1, 512, 4096};

// As large as the largest of kProbeSizes, so a larger probe size needs a larger buffer. It is
// aligned because direct I/O commonly refuses memory that is not.
alignas(4096) char transferBuffer[4096];

// Reads the last error as it stands at the call, so build the text before a FileClose can replace
// the number.
std::string Errored(const std::string& step) { return step + ": " + LastErrorText(); }

DoctorCheck Check(const char* name, const char* title) {
    DoctorCheck check;
    check.name = name;
    check.title = title;
    return check;
}

void Pass(DoctorCheck* check, const std::string& figure) {
    check->outcome = CheckOutcome::kPass;
    check->figure = figure;
}

// The name helps pick the mend: MendFor takes one containing "lock" or "sharing" as a locking
// failure, so renaming a check can change the advice it gives.
void Fail(DoctorCheck* check, const std::string& figure, ShareKind kind) {
    check->outcome = CheckOutcome::kFail;
    check->figure = figure;
    check->mend = MendFor(check->name, kind);
}

void Unknown(DoctorCheck* check, const std::string& figure) {
    check->outcome = CheckOutcome::kCannotTell;
    check->figure = figure;
}

// Two opens of one file: a lock through the first must keep the second out
// at `position`, and free it again once let go.
DoctorCheck LockBetweenOpens(const char* name, const char* title, const std::string& file, int32_t position,
                             int32_t length, ShareKind kind) {
    DoctorCheck check = Check(name, title);
    int16_t first = FileOpenShared(file.c_str());
    int16_t second = first < 0 ? -1 : FileOpenShared(file.c_str());
    if (second < 0) {
        Unknown(&check, Errored("open"));
        if (first >= 0) FileClose(first);
        return check;
    }
    int16_t taken = LockWithin(first, position, length, kLockTimeoutMs);
    if (taken != 0) {
        Unknown(&check, taken == -1 ? Errored("lock") : "the lock could not be had");
    } else {
        // Each open has a position of its own, and the lock calls start from it, so the second
        // handle is moved to the bytes the first one holds.
        FileSeek(second, position);
        int16_t attempt = FileTryLock(second, length);
        FileSeek(second, position);
        int16_t holder = FileLockHolder(second, length);
        // Let go before anything is judged, since the last question is whether the second open
        // gets the lock now. The lock taken for that answer is released too, leaving the file free
        // for the next check.
        UnlockAt(first, position, length);
        int16_t after = LockWithin(second, position, length, kLockTimeoutMs);
        if (after == 0) UnlockAt(second, position, length);
        // No answer is neither a grant nor a refusal, so it is sorted out before either is judged.
        if (attempt == kLockNoAnswer || holder == kLockNoAnswer) {
            Unknown(&check, "the file server did not answer");
        } else if (attempt == 0) {
            Fail(&check, "a second open was granted the held lock", kind);
        } else if (attempt == -1) {
            Fail(&check, Errored("a second open's lock attempt"), kind);
        } else if (holder != kLockHeld) {
            Fail(&check, "refused, but a probe saw no holder", kind);
        } else if (after != 0) {
            Fail(&check, "still refused after the holder let go", kind);
        } else {
            Pass(&check, "refused while held, granted once let go");
        }
    }
    FileClose(second);
    FileClose(first);
    return check;
}

// A shared open keeps an exclusive create and a delete out; an exclusive
// create keeps a shared open out.
DoctorCheck SharingModes(const std::string& file, ShareKind kind) {
    DoctorCheck check = Check("sharing_modes", "exclusive create vs shared open");
    int16_t shared = FileOpenShared(file.c_str());
    if (shared < 0) {
        Unknown(&check, Errored("shared open"));
        return check;
    }
    // Holds the first thing found wrong; while it is empty, the steps so far went as expected and
    // the next one is tried.
    std::string wrong;
    int16_t exclusive = FileCreateExclusive(file.c_str());
    if (exclusive >= 0) {
        wrong = "an exclusive create was granted beside a shared open";
        FileClose(exclusive);
    } else if (lastError != 13) {
        wrong = Errored("exclusive create beside a shared open");
    }
    if (wrong.empty() && FileDelete(file.c_str()) == 0) wrong = "a delete was granted beside a shared open";
    // The shared open must be gone before the second half, where the exclusive create has to
    // succeed alone. If it does not, there is nothing to try a shared open against, so the outcome
    // is "cannot tell".
    FileClose(shared);
    if (wrong.empty()) {
        exclusive = FileCreateExclusive(file.c_str());
        if (exclusive < 0) {
            Unknown(&check, Errored("exclusive create alone"));
            return check;
        }
        shared = FileOpenShared(file.c_str());
        if (shared >= 0) {
            wrong = "a shared open was granted beside an exclusive create";
            FileClose(shared);
        }
        FileClose(exclusive);
    }
    if (wrong.empty()) {
        Pass(&check, "each refused the other");
    } else {
        Fail(&check, wrong, kind);
    }
    return check;
}

// {1, 512, 4096} gives "1, 512 and 4096", and {512, 4096} gives "512 and 4096". An empty list
// gives an empty text, so the caller puts "none" in its place.
std::string SizeList(const std::vector<uint16_t>& sizes) {
    std::string text;
    for (size_t i = 0; i < sizes.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == sizes.size() ? " and " : ", ") + std::to_string(sizes[i]);
    }
    return text;
}

// Which record sizes a test run would move past the client's cache: the
// same probe the run makes, for reads and for writes.
DoctorCheck DirectTransfers(const std::string& file) {
    DoctorCheck check = Check("direct_transfers", "direct transfers");
    int16_t handle = FileCreateTest(file.c_str());
    if (handle < 0) {
        Unknown(&check, Errored("create"));
        return check;
    }
    std::fill(std::begin(transferBuffer), std::end(transferBuffer), 'D');
    if (FileWrite(handle, transferBuffer, sizeof transferBuffer) != sizeof transferBuffer || FileSeek(handle, 0) != 0) {
        Unknown(&check, Errored("write"));
        FileClose(handle);
        return check;
    }
    std::vector<uint16_t> direct[2], cached[2];
    for (int writing = 0; writing < 2; ++writing) {
        for (uint16_t size : kProbeSizes) {
            bool taken = FileDirectTransfers(handle, transferBuffer, size, writing == 1) == 1;
            // Back to cached transfers after each probe, so that one size's result does not carry
            // over to the next.
            FileCachedTransfers(handle);
            (taken ? direct : cached)[writing].push_back(size);
        }
    }
    FileClose(handle);
    std::string figure;
    // Index 0 holds the reads and 1 the writes; equal lists are told once. With 4096 taken and 1
    // and 512 not, the figure is "direct: 4096 bytes; through the cache: 1 and 512 bytes".
    if (direct[0] == direct[1] && cached[0] == cached[1]) {
        figure = direct[0].empty() ? "none: every run through the cache, flushed and dropped"
                                   : "direct: " + SizeList(direct[0]) + " bytes";
        if (!direct[0].empty() && !cached[0].empty()) {
            const bool oneByte = cached[0] == std::vector<uint16_t>{1};
            figure += "; through the cache: " + SizeList(cached[0]) + (oneByte ? " byte" : " bytes");
        }
    } else {
        figure = "direct reads: " + (direct[0].empty() ? std::string("none") : SizeList(direct[0])) +
                 " bytes; direct writes: " + (direct[1].empty() ? std::string("none") : SizeList(direct[1]));
    }
    // Passes whatever the probes said, as the figure only informs; a file that cannot be made or
    // written has already returned as "cannot tell".
    Pass(&check, figure);
    return check;
}

// Picks the value at the nearest rank and turns microseconds into milliseconds. For 50 values,
// share 0.5 gives 0.5 x 49 + 0.5 = 25, the 26th smallest, and 0.99 gives 49.01, cut to 49, the
// slowest. The list must not be empty, as size() - 1 would wrap around.
double Percentile(std::vector<int64_t> values, double share) {
    std::sort(values.begin(), values.end());
    size_t at = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return static_cast<double>(values[at]) / 1000.0;
}

// The stations' own transaction on a record of their size: seek, lock,
// read, seek, write, seek, unlock.
DoctorCheck TransactionTime(const std::string& file) {
    DoctorCheck check = Check("transaction_time", "locked transaction");
    int16_t handle = FileOpenShared(file.c_str());
    if (handle < 0) {
        Unknown(&check, Errored("open"));
        return check;
    }
    std::vector<int64_t> times;
    char record[kRecordSize] = {};
    for (int i = 0; i < kTransactions; ++i) {
        int64_t started = MonotonicMicroseconds();
        // The chain stops at the first step that fails. A read may come back short or empty, but
        // the write must move all 12 bytes. The time measured includes any wait for the lock.
        bool done = LockWithin(handle, 0, kRecordSize, kLockTimeoutMs) == 0 && FileSeek(handle, 0) == 0 &&
                    FileRead(handle, record, kRecordSize) >= 0 && FileSeek(handle, 0) == 0 &&
                    FileWrite(handle, record, kRecordSize) == kRecordSize && UnlockAt(handle, 0, kRecordSize) == 0;
        if (!done) {
            Unknown(&check, Errored("transaction " + std::to_string(i + 1)));
            FileClose(handle);
            return check;
        }
        times.push_back(MonotonicMicroseconds() - started);
    }
    FileClose(handle);
    char figure[96];
    snprintf(figure, sizeof figure, "p50 %.2f ms, p99 %.2f ms over %d", Percentile(times, 0.5),
             Percentile(times, 0.99), kTransactions);
    Pass(&check, figure);
    return check;
}

}  // namespace

std::vector<DoctorCheck> LocalChecks(const std::string& token, ShareKind* kind) {
    std::vector<DoctorCheck> checks;
    MountFacts facts;
    *kind = ShareKind::kOther;
    if (MountOf(".", &facts)) {
        *kind = KindOf(facts.type);
        // Must come before the other checks: JudgeMount remembers the mends of bad mount options,
        // and MendFor prefers them. On an NFS mount with nolock, a failed lock check then says
        // "mount without nolock" instead of the general NFS advice.
        checks.push_back(JudgeMount(facts));
    } else {
        DoctorCheck check = Check("file_system", "file system and mount options");
        Unknown(&check, Errored("the mount table"));
        checks.push_back(check);
    }
    std::string file = DoctorName(token + ".L");
    // Twelve zero bytes, so the first lock check covers bytes that exist and the second one a byte
    // far past them. Without this file the remaining checks are left out of the list.
    if (!CreateOwnFile(file, std::string(kRecordSize, '\0'))) {
        DoctorCheck check = Check("lock_excludes_open", "lock excludes another open");
        Unknown(&check, Errored("cannot make a file of its own here"));
        checks.push_back(check);
        return checks;
    }
    checks.push_back(LockBetweenOpens("lock_excludes_open", "lock excludes another open", file, 0, kRecordSize, *kind));
    checks.push_back(LockBetweenOpens("lock_beyond_end", "lock beyond the end of a file", file, kBeyondEnd, 1, *kind));
    checks.push_back(SharingModes(file, *kind));
    // Run here while its file exists, but added to the list last, after the direct transfers.
    DoctorCheck transaction = TransactionTime(file);
    RemoveOwnFile(file);
    std::string data = DoctorName(token + ".D");
    // Listed before it exists, because DirectTransfers creates it without recording it; if the
    // doctor is interrupted in between, RemoveOwnFiles still finds the name.
    OwnFile(data);
    checks.push_back(DirectTransfers(data));
    RemoveOwnFile(data);
    checks.push_back(transaction);
    return checks;
}
