// Appending to the results log and reading it.
//
// An append is one transaction under the log's own lock (one byte far past
// any line, so that the lock never stands in a reader's way where locks
// are mandatory, as on Windows and some SMB servers; taken by attempts with
// short pauses, as the sync file's record lock is):
// open by name, lock, make sure the name still denotes the file locked (a
// station may have moved the log aside meanwhile: then open again), move it
// aside when full, write the line at its end, and fill in the clock field.
// The open is made for every line: a line is written once a run, and a
// station holding the log open would keep appending to the moved-aside file.
//
// The clock: the line's write is sent to the server, which stamps the file
// with its own clock; the stamp against the station's clock read before the
// write and after the answer gives the offset, within half that span plus
// the step of the server's time stamps. The offset is then written into the
// space the line keeps for it, once the lock is let go: the three requests
// it takes kept every other station waiting.
#include "results/ResultsLog.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/LastError.h"

int64_t logRotateBytes = int64_t{10} << 20;
// 200 stations appending at once on the GlusterFS test bed had every line
// in within 2.1 s (bench/bench_results_log), some 10 ms an append: the wait
// leaves room for a slower share and a larger group.
int32_t logLockWaitMs = 30000;

namespace {

constexpr int kReopenAttempts = 100;
constexpr uint16_t kChunk = 16384;  // the file services count in int16_t
// File systems stamp files from a clock that advances a kernel tick at a
// time (4 ms at Debian's 250 Hz, 10 ms at 100 Hz).
constexpr int64_t kStampStepUs = 10000;
constexpr int16_t kLockNotObtained = 36;
constexpr int32_t kLockOffset = INT32_MAX - 1;

// Pauses between attempts at the lock: 1 ms, doubling up to 50 ms, and up to
// an eighth of the time waited so far once that is longer (500 ms at most);
// each drawn from the upper half of its step so that stations that met once
// do not meet again at the next attempt. A station that has waited long
// waits in a long queue: a thousand stations that each tried every 50 ms
// sent the server some 30000 attempts a second, and its answers to the
// station holding the lock slowed to 25 ms each. Among that many, one
// attempt or another still comes within a millisecond of the lock's release.
void PauseBeforeRetry(int* pauseMs, int64_t waitedMs) {
    static std::minstd_rand random(static_cast<unsigned>(WallMicroseconds()));
    const int cap = static_cast<int>(std::clamp<int64_t>(waitedMs / 8, 50, 500));
    *pauseMs = *pauseMs == 0 ? 1 : std::min(*pauseMs * 2, cap);
    std::uniform_int_distribution<int> draw(std::max(1, *pauseMs / 2), *pauseMs);
    DosSleep(static_cast<uint32_t>(draw(random)));
}

// The log's lock, waited for up to logLockWaitMs. 0, or -1 with lastError.
int16_t LockLog(int16_t handle) {
    const int64_t began = MonotonicMs();
    const int64_t deadline = began + logLockWaitMs;
    int pauseMs = 0;
    for (;;) {
        if (FileSeek(handle, kLockOffset) != kLockOffset) return -1;
        int16_t result = FileTryLock(handle, 1);
        if (result == 0) return 0;
        if (result == -1) return -1;
        const int64_t now = MonotonicMs();
        if (now >= deadline) {
            lastError = kLockNotObtained;
            return -1;
        }
        PauseBeforeRetry(&pauseMs, now - began);
    }
}

void UnlockAndClose(int16_t handle) {
    FileSeek(handle, kLockOffset);
    FileUnlock(handle, 1);
    FileClose(handle);
}

int16_t WriteWhole(int16_t handle, int64_t position, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        uint16_t count = static_cast<uint16_t>(std::min<size_t>(kChunk, text.size() - done));
        int16_t moved = FileWriteAt(handle, static_cast<int32_t>(position + done), text.data() + done, count);
        if (moved <= 0) return -1;
        done += static_cast<size_t>(moved);
    }
    return 0;
}

// Measures the clock against the server's stamp of what was just written
// and writes the estimate into the line's clock field at `fieldAt`.
void StampClock(int16_t handle, int64_t before, int64_t fieldAt, ServerClock* clock) {
    int64_t stamp = 0;
    if (FileServerTime(handle, &stamp) != 0) return;
    ServerClock measured = EstimateServerClock(before, stamp, WallMicroseconds());
    std::string field = EncodeClockField(measured.offsetUs, measured.uncertaintyUs);
    if (field.empty()) return;
    if (WriteWhole(handle, fieldAt, field) != 0) return;
    if (clock != nullptr) *clock = measured;
}

void Skip(LogScanner* scanner, LogReading* reading, const std::string& why) {
    reading->skipped.push_back(scanner->source + " line " + std::to_string(scanner->lineNumber) + ": " + why + ", skipped");
}

void TakeLine(LogScanner* scanner, LogReading* reading) {
    ++scanner->lineNumber;
    if (scanner->discarding) {
        Skip(scanner, reading, "longer than 1 MiB");
    } else if (!scanner->pending.empty()) {
        LogLine line;
        std::string why;
        if (DecodeLogLine(scanner->pending, &line, &why)) {
            reading->lines.push_back(std::move(line));
        } else {
            Skip(scanner, reading, why);
        }
    }
    scanner->pending.clear();
    scanner->discarding = false;
}

// Reads `name` from `from` to its end into `reading`, the first line taken
// only when `from` is 0 (elsewhere it is a line's tail).
bool ReadFrom(const char* name, int64_t from, LogReading* reading, std::string* error) {
    int16_t handle = FileOpenPlain(name, false);
    if (handle < 0) {
        if (error != nullptr) *error = std::string(name) + ": cannot be opened (error " + std::to_string(lastError) + ")";
        return false;
    }
    LogScanner scanner;
    scanner.source = name;
    static char chunk[kChunk];
    // From the byte before `from`, so that a line starting right at `from`
    // is taken whole.
    int64_t position = std::max<int64_t>(0, from - 1);
    bool skipFirst = position > 0;
    for (;;) {
        if (position > INT32_MAX - kChunk) break;  // far past any log kept
        int16_t count = FileReadAt(handle, static_cast<int32_t>(position), chunk, kChunk);
        if (count < 0) {
            if (error != nullptr) *error = std::string(name) + ": read failed (error " + std::to_string(lastError) + ")";
            FileClose(handle);
            return false;
        }
        if (count == 0) break;
        const char* at = chunk;
        size_t left = static_cast<size_t>(count);
        if (skipFirst) {
            const char* end = static_cast<const char*>(memchr(at, '\n', left));
            position += count;
            if (end == nullptr) continue;
            left -= static_cast<size_t>(end + 1 - at);
            at = end + 1;
            skipFirst = false;
        } else {
            position += count;
        }
        ScanLogBytes(&scanner, at, left, reading);
    }
    FinishLogScan(&scanner, reading);
    FileClose(handle);
    return true;
}

}  // namespace

ServerClock EstimateServerClock(int64_t beforeUs, int64_t stampUs, int64_t afterUs) {
    ServerClock clock;
    clock.measured = true;
    clock.offsetUs = stampUs - (beforeUs + (afterUs - beforeUs) / 2);
    clock.uncertaintyUs = (afterUs - beforeUs + 1) / 2 + kStampStepUs;
    return clock;
}

bool MeasureServerClock(int16_t handle, int samples, ServerClock* clock) {
    bool any = false;
    for (int sample = 0; sample < samples; ++sample) {
        const char byte = static_cast<char>('0' + sample % 10);
        int64_t before = WallMicroseconds();
        int64_t stamp = 0;
        if (FileWriteAt(handle, 0, &byte, 1) != 1 || FileServerTime(handle, &stamp) != 0) continue;
        ServerClock measured = EstimateServerClock(before, stamp, WallMicroseconds());
        if (!any || measured.uncertaintyUs < clock->uncertaintyUs) *clock = measured;
        any = true;
    }
    return any;
}

int16_t AppendLogLine(const LogLine& line, ServerClock* clock) {
    const std::string text = EncodeLogLine(line);
    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
        int16_t handle = FileOpenPlain(kLogName, true);
        if (handle < 0) return -1;
        if (LockLog(handle) != 0) {
            int16_t err = lastError;
            FileClose(handle);
            lastError = err;
            return -1;
        }
        // The name's check and the length, asked together: each request
        // under the lock keeps every other station waiting.
        int64_t length = -1;
        if (FileStillNamed(handle, kLogName, &length) != 1) {
            UnlockAndClose(handle);
            continue;
        }
        if (length > 0 && length + static_cast<int64_t>(text.size()) > logRotateBytes) {
            // Whoever holds the lock on the old file finds it renamed and
            // opens the new one.
            int16_t renamed = FileRename(kLogName, kRotatedLogName);
            UnlockAndClose(handle);
            if (renamed != 0) return -1;
            continue;
        }
        // A line cut short by a station that failed in mid-write must not
        // swallow this one.
        std::string whole = text;
        char last = '\n';
        if (length > 0 && FileReadAt(handle, static_cast<int32_t>(length - 1), &last, 1) == 1 && last != '\n') {
            whole.insert(whole.begin(), '\n');
        }
        const int64_t before = WallMicroseconds();
        if (WriteWhole(handle, length, whole) != 0) {
            int16_t err = lastError;
            UnlockAndClose(handle);
            lastError = err;
            return -1;
        }
        const int64_t fieldAt = length + static_cast<int64_t>(whole.size()) - 2 - static_cast<int64_t>(kClockFieldWidth);
        // The line is in, with room for its clock field: the next station
        // may append while this one measures. A later append can only stamp
        // the file between this write and the answer to the question for
        // the stamp, where the estimate's span already allows for it.
        FileSeek(handle, kLockOffset);
        FileUnlock(handle, 1);
        StampClock(handle, before, fieldAt, clock);
        FileClose(handle);
        return 0;
    }
    lastError = 13;
    return -1;
}

void ScanLogBytes(LogScanner* scanner, const char* bytes, size_t count, LogReading* reading) {
    while (count > 0) {
        const char* end = static_cast<const char*>(memchr(bytes, '\n', count));
        size_t piece = end == nullptr ? count : static_cast<size_t>(end - bytes);
        if (!scanner->discarding) {
            if (scanner->pending.size() + piece > kMaxLogLineBytes) {
                scanner->discarding = true;
                scanner->pending.clear();
                scanner->pending.shrink_to_fit();
            } else {
                scanner->pending.append(bytes, piece);
            }
        }
        if (end == nullptr) return;
        TakeLine(scanner, reading);
        bytes = end + 1;
        count -= piece + 1;
    }
}

void FinishLogScan(LogScanner* scanner, LogReading* reading) {
    if (scanner->pending.empty() && !scanner->discarding) return;
    ++scanner->lineNumber;
    Skip(scanner, reading, "cut short (no end of line)");
    scanner->pending.clear();
    scanner->discarding = false;
}

bool ReadLogFile(const char* name, LogReading* reading, std::string* error) { return ReadFrom(name, 0, reading, error); }

bool ReadLogTail(const char* name, size_t tailBytes, LogReading* reading) {
    int16_t handle = FileOpenPlain(name, false);
    if (handle < 0) return false;
    int64_t length = FileLength(handle);
    FileClose(handle);
    if (length < 0) return false;
    return ReadFrom(name, length - static_cast<int64_t>(tailBytes), reading, nullptr);
}

bool SameGroupRun(const LogLine& a, const LogLine& b) {
    int64_t first = 0, second = 0;
    if (!ParseIsoSecond(a.start, &first) || !ParseIsoSecond(b.start, &second)) return false;
    return a.readWrite == b.readWrite && a.overlaySequential == b.overlaySequential && a.recordSize == b.recordSize &&
           a.iterations == b.iterations && a.stations == b.stations && first - second <= 2 && second - first <= 2;
}

namespace {

// Bytes a read back from the end moves at once: the most the file services
// move.
constexpr uint16_t kBackChunk = 32 * 1024 - 256;

// Whether every line read belongs to `mine`'s run; the lines go to `lines`.
bool AllOfRun(const char* bytes, size_t count, bool last, const char* name, const LogLine& mine,
              std::vector<LogLine>* lines) {
    LogScanner scanner;
    scanner.source = name;
    LogReading reading;
    ScanLogBytes(&scanner, bytes, count, &reading);
    if (last) FinishLogScan(&scanner, &reading);
    bool all = std::all_of(reading.lines.begin(), reading.lines.end(),
                           [&](const LogLine& line) { return SameGroupRun(line, mine); });
    lines->insert(lines->begin(), reading.lines.begin(), reading.lines.end());
    return all;
}

// The lines of `name`'s last `tailBytes` at most, read from the end one
// piece at a time, each byte once, until a line of another group run than
// `mine`'s has been read (the group's lines lie together at the end): an
// agent of a large group reads the group's lines and no more, in as few
// requests as the file services allow. True when the file's start was
// reached with every line read of `mine`'s run.
bool ReadBack(const char* name, size_t tailBytes, const LogLine& mine, std::vector<LogLine>* lines) {
    int16_t handle = FileOpenPlain(name, false);
    if (handle < 0) return false;
    int64_t length = FileLength(handle);
    if (length <= 0 || length > INT32_MAX) {
        FileClose(handle);
        return length == 0;
    }
    const int64_t limit = std::max<int64_t>(0, length - static_cast<int64_t>(tailBytes));
    static char chunk[kBackChunk];
    std::string text;       // from `from` to the end of the lines not yet taken
    bool last = true;       // `text` reaches the file's end
    int64_t from = length;
    bool allMine = true;
    while (from > limit && allMine) {
        uint16_t step = static_cast<uint16_t>(std::min<int64_t>(kBackChunk, from - limit));
        int16_t moved = FileReadAt(handle, static_cast<int32_t>(from - step), chunk, step);
        if (moved != static_cast<int16_t>(step)) break;  // changed or failed under the reader: what is read stands
        from -= step;
        text.insert(0, chunk, step);
        // Lines after the first end of line are whole; the one before it
        // may begin before `from`, unless that is the file's start.
        size_t whole = 0;
        if (from > 0) {
            size_t end = text.find('\n');
            if (end == std::string::npos) {
                if (text.size() > kMaxLogLineBytes) break;  // no results line is that long
                continue;
            }
            whole = end + 1;
        }
        allMine = AllOfRun(text.data() + whole, text.size() - whole, last, name, mine, lines);
        text.erase(whole);
        last = false;
    }
    FileClose(handle);
    return allMine && from <= 0;
}

}  // namespace

std::vector<LogLine> RecentLogLines(size_t tailBytes, const LogLine& mine) {
    std::vector<LogLine> lines;
    if (ReadBack(kLogName, tailBytes, mine, &lines)) {
        // The group's first lines may have gone with the log moved aside.
        std::vector<LogLine> older;
        ReadBack(kRotatedLogName, tailBytes, mine, &older);
        older.insert(older.end(), lines.begin(), lines.end());
        lines.swap(older);
    }
    return lines;
}
