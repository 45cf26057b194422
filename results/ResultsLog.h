// The results log "NET$TEST.LOG" in the shared directory: one JSON line per
// station per run (LogLine.h), appended whole under a lock on the log itself
// (never the sync file's), moved aside to "NET$TEST.LOG.1" once it has grown
// past logRotateBytes, and read back line by line, every damaged or hostile
// line skipped with a message.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "results/LogLine.h"

constexpr const char kLogName[] = "NET$TEST.LOG";
constexpr const char kRotatedLogName[] = "NET$TEST.LOG.1";

// The size past which the next append moves the log aside; 10 MiB, some
// thousands of runs. Tests set it smaller.
extern int64_t logRotateBytes;

// A line longer than this is not a results line (an hour of per-second
// figures takes some 40 KB): it is skipped without being held whole.
constexpr size_t kMaxLogLineBytes = 1 << 20;

// The file server's clock less this station's, as the append of a line
// measured it.
struct ServerClock {
    bool measured = false;
    int64_t offsetUs = 0;
    int64_t uncertaintyUs = 0;
};

// The offset from the server's time stamp `stampUs` of a change made
// between `beforeUs` and `afterUs` on this station's wall clock.
ServerClock EstimateServerClock(int64_t beforeUs, int64_t stampUs, int64_t afterUs);
// Measures it `samples` times on the file behind `handle` (a file of the
// caller's own: its first byte is written each time) and keeps the sample
// with the least uncertainty. False when no sample could be made.
bool MeasureServerClock(int16_t handle, int samples, ServerClock* clock);

// Appends `line` to the log in the current directory, creating it when
// absent, and fills in its clock field with the offset measured from the
// server's time stamp of the line just written (`clock` gets it too, when
// not nullptr). 0, or -1 with lastError set: the log could not be opened
// (a link, not a regular file), its lock was not had within logLockWaitMs
// (30 s), or a write failed.
int16_t AppendLogLine(const LogLine& line, ServerClock* clock = nullptr);
extern int32_t logLockWaitMs;

// What a reading of the log gave: the lines in the order they were written,
// and one message per line that was skipped.
struct LogReading {
    std::vector<LogLine> lines;
    std::vector<std::string> skipped;
};

// Reads the log bytes as they come, a piece at a time (the pieces may split
// lines anywhere). `source` names the file in the messages.
struct LogScanner {
    std::string source;
    std::string pending;     // the line read so far
    bool discarding = false; // the line under way is too long: skipped to its end
    size_t lineNumber = 0;
};
void ScanLogBytes(LogScanner* scanner, const char* bytes, size_t count, LogReading* reading);
// The end of the bytes: a last line without its "\n" is one cut short (or
// still being written) and is skipped.
void FinishLogScan(LogScanner* scanner, LogReading* reading);

// Reads the log file `name` whole (a regular file reached without following
// a link). False with `error` set when it cannot be opened or read.
bool ReadLogFile(const char* name, LogReading* reading, std::string* error);

// The lines in the last `tailBytes` bytes of the log file `name` (its first
// line there taken only when it starts there). False when it cannot be
// opened.
bool ReadLogTail(const char* name, size_t tailBytes, LogReading* reading);

// The lines at the end of the log in the current directory, at most its
// last `tailBytes` bytes, read back until a line of another group run than
// `mine`'s (and the end of the one moved aside when the log holds only
// lines of `mine`'s run): the lines of one group run just written.
std::vector<LogLine> RecentLogLines(size_t tailBytes, const LogLine& mine);

// Whether two lines belong to one group run: the same parameters and
// station count, started within two seconds of each other (the group agrees
// on a start second, but each station reads it on its own clock).
bool SameGroupRun(const LogLine& a, const LogLine& b);
