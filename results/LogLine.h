// One line of the results log: what one station measured in one run of its
// group, with the context that explains the figure (the share's file system
// and mount options, direct or cached transfers, the program), its timing on
// the station's own clock and that clock's offset from the file server's.
// Here the line is put into JSON text and read back from it; where the
// lines are kept is ResultsLog.h's business.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Per-second figures kept in a line: an hour of the run. A longer run keeps
// its first hour and says so (perSecondCut).
constexpr size_t kMaxSecondsKept = 3600;

struct LogLine {
    // The group run: its start second (UTC, "2026-12-21T20:31:05Z") and its
    // shared parameters name it.
    std::string start;
    char readWrite = 'W';          // 'R' or 'W'
    char overlaySequential = 'O';  // 'O' or 'S'
    int32_t recordSize = 0;
    int32_t iterations = 0;
    // Who measured.
    std::string host;
    int32_t station = 0;
    int32_t stations = 0;  // stations in the group run
    // What was measured.
    int64_t transfers = 0;
    int64_t bytes = 0;
    int64_t elapsedUs = 0;
    double kbPerSec = 0;  // as the station showed it
    bool completed = false;
    bool direct = false;
    std::string fileSystem;
    std::string mountOptions;
    std::string program;
    std::string version;
    // Per-transfer time, microseconds; absent when no transfer was made.
    bool hasLatency = false;
    int64_t latencyMin = 0, latencyP50 = 0, latencyP99 = 0, latencyMax = 0;
    // KB/s of each whole second of the run, in order.
    std::vector<double> perSecond;
    bool perSecondCut = false;
    // The timed part on the station's wall clock, microseconds since 1970 UTC.
    int64_t wallStartUs = 0;
    int64_t wallEndUs = 0;
    // The file server's clock minus the station's, and how far the estimate
    // may be off; absent when it could not be measured.
    bool hasClock = false;
    int64_t clockOffsetUs = 0;
    int64_t clockUncertaintyUs = 0;
};

// Width kept at the end of every line for the clock's estimate, which is
// known only once the line is on the server (ResultsLog.cpp writes it in
// place). The line ends `"clock":` + this many characters + "}\n".
constexpr size_t kClockFieldWidth = 48;

// The line as JSON text ending in "\n". Its clock field is what `line` holds
// (null when it has none), padded with spaces to kClockFieldWidth.
std::string EncodeLogLine(const LogLine& line);
// The clock field's text for an estimate, padded to kClockFieldWidth; empty
// when it would not fit.
std::string EncodeClockField(int64_t offsetUs, int64_t uncertaintyUs);

// Reads one line (without its "\n"). False with `why` set when it is not a
// results line: not JSON, not an object, a field missing or of the wrong
// kind, or a value out of its range.
bool DecodeLogLine(const std::string& text, LogLine* line, std::string* why);

// "2026-12-21T20:31:05Z" for a second since 1970 (UTC), and back; the
// parser is strict (false for anything else).
std::string IsoSecond(int64_t utcSecond);
bool ParseIsoSecond(const std::string& text, int64_t* utcSecond);
