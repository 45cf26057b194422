// The parameter editor given any sequence of keys, with the rest of the
// group moving in between: each input byte is one step, a key typed at this
// station, a second passing, or another station changing the parameters,
// starting a test, joining, leaving or making every station leave. The
// station runs as its main loop runs it (a test run stands in as one that
// ends at once) until the editor leaves; when the steps run out the
// operator presses Esc until it does.
//
// While the editor waits for a key: its state is consistent (line 0-3,
// choice mode on lines 0-1 only, at most four digits held and terminated),
// the selected value is shown in reverse and the others in bright, and the
// shared record in the file holds only parameters in range. A test is run
// only with parameters in range. A fatal end or a wait that never ends is a
// finding.
#include <cstring>
#include <string>

#include "console/Screen.h"
#include "console/ScreenPlaces.h"
#include "input/Editor.h"
#include "input/Panel.h"
#include "measure/Figures.h"
#include "measure/TestRun.h"
#include "platform/Video.h"
#include "platform/headless/Headless.h"
#include "platform/keys/KeyDecoder.h"
#include "platform/posix/PosixClock.h"
#include "sync/Membership.h"
#include "sync/SharedRecord.h"
#include "sync/SyncFile.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

enum Event { kKey, kLoneEsc, kSecond, kOtherChanges, kOtherStarts, kOtherQuitsAll, kOtherJoins, kOtherLeaves };

struct Step {
    Event event;
    const char* bytes;  // for kKey: what the terminal sends
};

const Step steps[] = {
    {kKey, "0"}, {kKey, "1"}, {kKey, "2"}, {kKey, "3"}, {kKey, "4"}, {kKey, "5"}, {kKey, "6"}, {kKey, "7"},
    {kKey, "8"}, {kKey, "9"}, {kKey, "R"}, {kKey, "r"}, {kKey, "W"}, {kKey, "w"}, {kKey, "O"}, {kKey, "o"},
    {kKey, "S"}, {kKey, "s"}, {kKey, "x"}, {kKey, " "}, {kKey, "\r"}, {kKey, "\n"}, {kKey, "\x7f"},
    {kKey, "\b"}, {kKey, "\x1b[A"}, {kKey, "\x1b[B"}, {kKey, "\x1b[C"}, {kKey, "\x1b[D"},
    {kKey, "\x1bOP"}, {kKey, "\x1bOQ"}, {kKey, "\x1b[21;3~"}, {kKey, "\x1b["}, {kLoneEsc, nullptr},
    {kSecond, nullptr}, {kSecond, nullptr}, {kOtherChanges, nullptr}, {kOtherStarts, nullptr},
    {kOtherQuitsAll, nullptr}, {kOtherJoins, nullptr}, {kOtherLeaves, nullptr}, {kKey, "\x1b[5~"},
    {kKey, "\x1b[6~"},
};
constexpr size_t kStepCount = sizeof steps / sizeof steps[0];
constexpr int kMostEscs = 3;  // typed once the steps have run out
constexpr int kMostRuns = 1000;

const uint8_t* input = nullptr;
size_t inputSize = 0;
size_t at = 0;
int escsSent = 0;

// An Esc typed alone whose wait is already over, so the editor gets it at
// its next poll instead of 50 ms of real time later.
void TypeLoneEsc() { DecoderFeed(0x1b, MonotonicMs() - 1000); }

bool ParametersInRange(const SyncRecord& record) {
    return (record.readWrite == 'R' || record.readWrite == 'W') &&
           (record.overlaySequential == 'O' || record.overlaySequential == 'S') && record.recordSize >= 1 &&
           record.recordSize <= 4096 && record.iterations >= 1 && record.iterations <= 1000;
}

void CheckIdleEditor() {
    FUZZ_CHECK(parameter <= 3);
    FUZZ_CHECK(mode <= kModeTyping);
    FUZZ_CHECK((parameter < 2) == (mode == kModeChoice));
    FUZZ_CHECK(ix <= 4);
    FUZZ_CHECK(mode != kModeTyping || strnlen(inbuff, sizeof inbuff) == ix);
    for (uint16_t line = 0; line < 4; ++line) {
        FUZZ_CHECK(HeadlessAttr(kFirstParameterRow + line, kValueColumn) ==
                   (line == parameter ? kAttrSelected : kAttrBright));
    }
    SyncRecord shared;
    FUZZ_CHECK(FuzzPeekSyncRecord(&shared));
    FUZZ_CHECK(ParametersInRange(shared));
    FUZZ_CHECK(shared.station >= 1 && shared.startTest >= 0);
}

// What another station does, written as it would leave the file: parameters
// and start requests only while no test runs.
void OtherStation(Event event, uint8_t variant) {
    SyncRecord shared;
    FUZZ_CHECK(FuzzPeekSyncRecord(&shared));
    bool idle = shared.startTest == 0;
    switch (event) {
    case kOtherChanges:
        if (!idle) return;
        shared.readWrite = (variant & 1) ? 'R' : 'W';
        shared.overlaySequential = (variant & 2) ? 'S' : 'O';
        shared.recordSize = static_cast<int16_t>(1 + variant * 97 % 4096);
        shared.iterations = static_cast<int16_t>(1 + variant * 7 % 1000);
        break;
    case kOtherStarts:
        if (!idle) return;
        shared.startTest = shared.station;
        break;
    case kOtherQuitsAll:
        if (!idle) return;
        shared.maxStation = -1;
        break;
    case kOtherJoins:
        if (shared.maxStation == -1 || shared.maxStation == INT16_MAX) return;
        shared.maxStation = static_cast<int16_t>(shared.maxStation + 1);
        shared.station = static_cast<int16_t>(shared.station + 1);
        FuzzPokeDataRecord(shared.maxStation, DataRecord{0xFF, 12345});
        break;
    case kOtherLeaves:
        if (shared.station <= 1) return;  // this station stays
        shared.station = static_cast<int16_t>(shared.station - 1);
        if (shared.startTest > 0) shared.startTest = static_cast<int16_t>(shared.startTest - 1);
        break;
    default:
        return;
    }
    FuzzPokeSyncRecord(shared);
}

// The editor found no key and pauses: time passes, and the next step comes.
void NextStep(uint32_t milliseconds) {
    fuzzClockMs += milliseconds;
    CheckIdleEditor();
    if (at == inputSize) {
        // Esc closes the speeds view if it is open, and then leaves.
        if (++escsSent > kMostEscs) FuzzFail("the editor does not leave on Esc");
        TypeLoneEsc();
        return;
    }
    uint8_t byte = input[at++];
    const Step& step = steps[byte % kStepCount];
    auto variant = static_cast<uint8_t>(byte / kStepCount);
    switch (step.event) {
    case kKey: HeadlessFeedKeys(step.bytes); break;
    case kLoneEsc: TypeLoneEsc(); break;
    case kSecond: fuzzClockMs += 1000; break;
    default: OtherStation(step.event, variant); break;
    }
}

void Station() {
    SyncronizeInit();
    BuildScreen();
    parameter = 0;
    InitResults();
    ShowSResult();
    ShowResult();
    ShowParameters(0);
    for (int runs = 0; GetParameters() == kEditorRun; ++runs) {
        FUZZ_CHECK(runs < kMostRuns);
        FUZZ_CHECK(syncRecord.startTest != 0);
        FUZZ_CHECK(ParametersInRange(syncRecord));
        // The run ends at once; this station and then the others count out.
        CountOut();
        SyncRecord shared;
        FUZZ_CHECK(FuzzPeekSyncRecord(&shared));
        shared.startTest = 0;
        FuzzPokeSyncRecord(shared);
        ReadSyncRecord();
        CountBackIn();
        DisplayAggregate();
    }
    SyncronizeRestore();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBeginInput("editor");
    FuzzUseVirtualClock();
    fuzzClockMs = 10 * 3600 * 1000;
    HeadlessSetSleep(NextStep);
    input = data;
    inputSize = size;
    at = 0;
    escsSent = 0;
    try {
        Station();
    } catch (const StationExit& end) {
        FuzzFail("the station ended on a fatal error");
    }
    FuzzEndInput();
    return 0;
}
