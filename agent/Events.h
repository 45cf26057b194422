// The agent's report: one JSON object a line on standard output for each
// thing that happens to the station, so a script can follow a group without
// reading screens. Every object has "event" first, then "host" (the
// machine's name) and "station" (this station's number, once it has one), so
// that the lines of many hosts gathered in one place still say whose they
// are; the other fields are listed with each function. Speeds are KB per
// second (1 KB = 1024 bytes).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sync/Speeds.h"
#include "sync/SyncFile.h"

// Where the lines go; the agent points it at its standard output. Tests may
// catch the lines instead.
using EventSink = void (*)(const std::string& line);
extern EventSink eventSink;

// The "host" and "station" of every event from now on; station 0 leaves
// "station" out.
void SetEventOrigin(const std::string& host, int16_t station);

// {"event":"joined","station","stations"}
void EmitJoined(int16_t station, int16_t stations);
// {"event":"parameters","rw","mode","size","iterations","stations"}: the
// shared parameters and the number of stations, whenever one of them changed.
void EmitParameters(const SyncRecord& record);
// {"event":"run","rw","mode","size","iterations","countdown"}: a test starts
// here with these parameters; countdown is the number of stations in it.
void EmitRunStart(const SyncRecord& record);
// {"event":"live","transfers","bytes","seconds","kb_per_sec"}: the figure
// shown once a second during a run, over the second(s) since the last one.
void EmitLiveFigure(int32_t transfers, int64_t bytes, int32_t seconds, double kbPerSec);

struct FinalFigure {
    char readWrite;          // 'R' or 'W'
    char overlaySequential;  // 'O' or 'S'
    int16_t recordSize;
    int32_t transfers;       // transfers completed
    int64_t bytes;
    double seconds;          // elapsed time of the run
    double kbPerSec;         // as shown
    int32_t published;       // the speed written to the data record, hundredths of KB/s
    bool direct;             // the transfers bypassed the client's cache
    bool gathered;           // ... but the client gathered the writes before the server had them
    bool completed;          // every transfer asked for was made
};
// {"event":"final","rw","mode","size","transfers","bytes","seconds",
//  "kb_per_sec","published","direct","gathered","completed"}; "type" as well,
// the old name of "rw", for one version
void EmitFinalFigure(const FinalFigure& figure);

// {"event":"aggregate","aggregate","average","stations","reported","of",
//  "speeds":[{"station","kb_per_sec"}...]}: the sum and the average as the
// station shows them, the count of stations they are over, how many of the
// stations that started the run have their line in the results log (fewer
// when stations were counted out: Esc in the wait, a dead station), and
// each station's published speed, in station order.
void EmitAggregate(double aggregate, double average, int16_t stations, int32_t reported, int32_t of,
                   const std::vector<StationSpeed>& speeds);
// {"event":"left","station","reason"}: reason is "leave", "runs", "quit-all",
// "all-quit" (another station made every station leave), "join-timeout"
// (the group stayed short of --start-when stations) or "signal".
void EmitLeft(int16_t station, const char* reason);
