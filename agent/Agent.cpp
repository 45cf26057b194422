// The agent's driver. Everything a station does to the group goes through
// the interactive station's own steps: the join and leave, the once-a-second
// refresh of the key reader, the editor's start and all-quit requests, the
// test run, the count-out and wait, and the aggregate. The driver only
// decides, where the operator would press a key, which step comes next, and
// reports each step as an event.
//
// The screen is the headless one: the station draws as it always does, into
// cells nobody looks at, so its figures and the events come from the same
// computations.
#include "agent/Agent.h"

#include <string>

#include "agent/Events.h"
#include "control/Station.h"
#include "input/Editor.h"
#include "input/KeyReader.h"
#include "input/Panel.h"
#include "measure/Figures.h"
#include "measure/RunLog.h"
#include "measure/TestRun.h"
#include "platform/Clock.h"
#include "platform/DrivenStreams.h"
#include "platform/Host.h"
#include "platform/Process.h"
#include "program/FatalError.h"
#include "program/Printable.h"
#include "sync/SharedRecord.h"
#include "sync/Speeds.h"
#include "sync/SyncFile.h"

namespace {

constexpr size_t kMaxCommandLine = 4096;  // a longer line is thrown away

// The status of an agent that left because --join-timeout passed.
constexpr int16_t kExitJoinTimeout = 3;

const AgentOptions* agentOptions = nullptr;
int64_t joinWaitBegan = 0;   // when the wait for --start-when stations began (MonotonicMs)
bool joinTimedOut = false;
int32_t runsDone = 0;        // tests this station took part in
int32_t autoStarts = 0;      // starts made for --start-when
int16_t runStations = 0;     // stations in the run under way, as it started
const char* leaveReason = "leave";

SyncRecord reported{};       // the panel's values as last reported
bool parametersReported = false;

std::string pendingInput;    // bytes of standard input not yet taken as lines
bool inputEnded = false;
bool droppingLine = false;   // the rest of an overlong line is dropped, up to its newline

// Messages carry text from outside (a command typed, a file's name): shown
// without its control characters.
void Message(const std::string& text) {
    std::string line = "nptest-agent: " + Printable(text) + "\n";
    StderrWrite(line.data(), line.size());
}

void WriteEvent(const std::string& line) { StdoutReport(line); }

void ReportParametersIfChanged() {
    if (parametersReported && reported.readWrite == syncRecord.readWrite &&
        reported.overlaySequential == syncRecord.overlaySequential && reported.recordSize == syncRecord.recordSize &&
        reported.iterations == syncRecord.iterations && reported.station == syncRecord.station) {
        return;
    }
    reported = syncRecord;
    parametersReported = true;
    EmitParameters(syncRecord);
}

// As the editor stores a typed number: refresh first, so that the other
// parameters keep what the group has now, then publish and redraw.
void ChangeParameters(const ParameterChange& change) {
    ReadSyncRecord();
    if (syncRecord.startTest != 0) {
        Message("set ignored: a test is running");
        return;
    }
    if (change.readWrite != 0) syncRecord.readWrite = change.readWrite;
    if (change.overlaySequential != 0) syncRecord.overlaySequential = change.overlaySequential;
    if (change.recordSize != 0) syncRecord.recordSize = change.recordSize;
    if (change.iterations != 0) syncRecord.iterations = change.iterations;
    WriteSyncRecord();
    ShowParameters(0);
    if (syncRecord.startTest != 0) Message("set not applied: a test started meanwhile");
    ReportParametersIfChanged();
}

void OnLiveFigure() { EmitLiveFigure(r_iter, r_iototal, r_time, LiveKbPerSecond()); }

// The next whole line of standard input, without waiting; false when none
// is complete (at the end of input a last unterminated line counts). A line
// longer than the limit is dropped whole, up to its newline, with one
// message: no part of it runs as a command.
bool NextLine(std::string* line) {
    for (;;) {
        size_t end = pendingInput.find('\n');
        if (droppingLine) {
            if (end == std::string::npos) {
                pendingInput.clear();
            } else {
                pendingInput.erase(0, end + 1);
                droppingLine = false;
                continue;
            }
        } else if (end != std::string::npos) {
            if (end > kMaxCommandLine) {
                Message("command line longer than 4096 characters ignored");
                pendingInput.erase(0, end + 1);
                continue;
            }
            *line = pendingInput.substr(0, end);
            pendingInput.erase(0, end + 1);
            return true;
        } else if (pendingInput.size() > kMaxCommandLine) {
            Message("command line longer than 4096 characters ignored");
            pendingInput.clear();
            droppingLine = true;
        }
        if (inputEnded) {
            if (pendingInput.empty() || droppingLine) return false;
            *line = pendingInput;
            pendingInput.clear();
            return true;
        }
        char bytes[512];
        int count = StdinReadReady(bytes, sizeof bytes);
        if (count == 0) return false;
        if (count < 0) {
            inputEnded = true;
            continue;
        }
        pendingInput.append(bytes, static_cast<size_t>(count));
    }
}

// Nothing needs the agent between two refreshes but a command, so it sleeps
// until the wall clock's next second, when the key reader's refresh is due,
// or until standard input brings something: a station that polled every
// 5 ms as the interactive one does would spend half a percent of a core
// doing nothing.
void AwaitNextSecondOrCommand() {
    uint32_t milliseconds = MillisecondsToNextSecond();
    if (inputEnded) {
        DosSleep(milliseconds);
    } else {
        StdinAwait(milliseconds);
    }
}

bool RunsLeft() { return agentOptions->runs == 0 || runsDone < agentOptions->runs; }

// --start-when: a start is wanted as long as runs are left (without
// --runs, one start), and due once the group is big enough.
bool AutoStartWanted() {
    if (agentOptions->startWhen == 0) return false;
    if (agentOptions->runs == 0) return autoStarts == 0;
    return RunsLeft();
}

bool AutoStartDue() { return AutoStartWanted() && syncRecord.station >= agentOptions->startWhen; }

// --join-timeout: the group is still short of --start-when stations when
// the bound has passed.
bool JoinTimeoutPassed() {
    if (agentOptions->joinTimeout == 0 || !AutoStartWanted() || syncRecord.station >= agentOptions->startWhen) {
        return false;
    }
    return MonotonicMs() - joinWaitBegan >= static_cast<int64_t>(agentOptions->joinTimeout) * 1000;
}

// Asks the group to start; a start that meets another station's all-quit
// mark starts nothing, and the agent leaves with the rest. True to run.
bool StartOrLeave() {
    if (RequestStart()) return true;
    leaveReason = "all-quit";
    return false;
}

// The agent's counterpart of the parameter editor: waits, refreshing as the
// key reader does, until a test starts here or elsewhere or the station is
// to leave. True to run.
bool AwaitTest() {
    for (;;) {
        int16_t result = BackgroundProcedure();
        ReportParametersIfChanged();
        if (result == kKeyStarted) {
            ShowParameters(0);
            return true;
        }
        if (result == kKeyAllQuit) {
            leaveReason = "all-quit";
            return false;
        }
        if (PendingTermination() != 0) {
            leaveReason = "signal";
            return false;
        }
        std::string line;
        while (NextLine(&line)) {
            AgentCommand command;
            std::string error;
            if (!ParseAgentCommand(line, &command, &error)) {
                Message("ignored: " + error);
                continue;
            }
            switch (command.kind) {
            case AgentCommandKind::kNone:
                break;
            case AgentCommandKind::kSet:
                ChangeParameters(command.set);
                break;
            case AgentCommandKind::kStart:
                return StartOrLeave();
            case AgentCommandKind::kLeave:
                leaveReason = "leave";
                return false;
            case AgentCommandKind::kQuitAll:
                RequestAllQuit();
                leaveReason = "quit-all";
                return false;
            }
        }
        if (AutoStartDue()) {
            ++autoStarts;
            return StartOrLeave();
        }
        if (JoinTimeoutPassed()) {
            Message(std::to_string(syncRecord.station) + " of the " + std::to_string(agentOptions->startWhen) +
                    " stations joined within " + std::to_string(agentOptions->joinTimeout) + " s; leaving");
            leaveReason = "join-timeout";
            joinTimedOut = true;
            return false;
        }
        AwaitNextSecondOrCommand();
    }
}

void ReportFinalFigure(int16_t status) {
    FinalFigure figure{};
    figure.readWrite = syncRecord.readWrite;
    figure.overlaySequential = syncRecord.overlaySequential;
    figure.recordSize = syncRecord.recordSize;
    figure.transfers = r_iter;
    figure.bytes = r_iototal;
    figure.seconds = RunSeconds();
    figure.kbPerSec = FinalKbPerSecond();
    figure.published = dataRecord.speed;
    figure.direct = r_direct;
    figure.gathered = r_gathered;
    figure.completed = status == 0;
    EmitFinalFigure(figure);
}

// The aggregate as the station has just shown it, with the speeds it is
// made of; the records are final until the next start.
void ReportAggregate() {
    std::vector<StationSpeed> speeds = PublishedSpeeds();
    double total = SumOfSpeeds(speeds);
    double average = syncRecord.station > 0 ? total / syncRecord.station : 0.0;
    // Counted by the station that ended the countdown where it could: a
    // thousand agents each reading the group's lines back took seconds.
    int32_t reported = ReadCountAtCountdownEnd();
    if (reported < 0 || reported > runStations) reported = ReportedStations();
    EmitAggregate(total, average, syncRecord.station, reported, runStations, speeds);
}

}  // namespace

void AgentMain(const AgentOptions& options) {
    agentOptions = &options;
    eventSink = WriteEvent;
    liveFigureObserver = OnLiveFigure;
    logProgramName = "nptest-agent";
    logFailureObserver = [](const char* text) { Message(text); };
    NoticesToStderr();

    joinWaitBegan = MonotonicMs();
    SetEventOrigin(HostName(), 0);
    StationStart();
    SetEventOrigin(HostName(), myStation);
    EmitJoined(myStation, syncRecord.station);
    if (options.setGiven) {
        ChangeParameters(options.set);
    } else {
        ShowParameters(0);
    }
    ReportParametersIfChanged();

    while (AwaitTest()) {
        EmitRunStart(syncRecord);
        runStations = syncRecord.startTest > 0 ? syncRecord.startTest : syncRecord.station;
        int16_t status = StationTest();
        ReportFinalFigure(status);
        ++runsDone;
        if (!StationCountOut(status)) {
            leaveReason = "signal";
            break;
        }
        StationAggregate();
        ReportAggregate();
        StationBackToPrompt();
        joinWaitBegan = MonotonicMs();
        if (!RunsLeft()) {
            leaveReason = "runs";
            if (options.quitAll) {
                RequestAllQuit();
                leaveReason = "quit-all";
            }
            break;
        }
    }

    StationLeave();
    EmitLeft(myStation, leaveReason);
    if (joinTimedOut) ExitProgram(kExitJoinTimeout);
    StationExit();
}
