// The editor's key table. Every accepted change is published at once; a
// number is stored only when it is in range, and the operator stays on the
// line until it is.
#include "input/Editor.h"

#include <functional>

#include "console/Console.h"
#include "console/ScreenPlaces.h"
#include "input/EditorState.h"
#include "input/KeyReader.h"
#include "input/Panel.h"
#include "input/RunsView.h"
#include "input/SpeedsView.h"
#include "platform/Clock.h"
#include "platform/Keyboard.h"
#include "platform/Video.h"
#include "sync/SharedRecord.h"
#include "sync/Speeds.h"
#include "sync/SyncFile.h"

namespace {

// Hundredths into a second before which a start request is not published.
constexpr uint8_t kPublishHundredth = 50;

constexpr uint16_t kMaxDigits = 4;

int16_t FieldRow() { return static_cast<int16_t>(parameter + kFirstParameterRow); }

void ShowTyped() {
    PutText(FieldRow(), kValueColumn, kAttrSelected, "%-10s", inbuff);
    PositionCursor(FieldRow(), static_cast<int16_t>(kValueColumn + ix));
}

void EraseDigit() {
    if (mode != kModeTyping || ix == 0) return;
    --ix;
    inbuff[ix] = '\0';
    ShowTyped();
}

void TypeDigit(int16_t key) {
    if (key < '0' || key > '9') return;
    if (mode == kModeUntouched) {
        mode = kModeTyping;
        PutText(FieldRow(), kValueColumn, kAttrSelected, "          ");
    }
    if (ix > kMaxDigits - 1) return;
    inbuff[ix] = static_cast<char>(key);
    ++ix;
    inbuff[ix] = '\0';
    ShowTyped();
}

void ChooseValue(int16_t key) {
    if (parameter == 0) {
        if (key == 'R' || key == 'r') syncRecord.readWrite = 'R';
        if (key == 'W' || key == 'w') syncRecord.readWrite = 'W';
    } else {
        if (key == 'O' || key == 'o') syncRecord.overlaySequential = 'O';
        if (key == 'S' || key == 's') syncRecord.overlaySequential = 'S';
    }
    WriteSyncRecord();
    ShowParameters(0);
}

void MoveTo(uint16_t line) {
    parameter = line;
    NewParameter();
}

// A view over the results and status areas (F2, F3) until its own key or
// Esc (which here does not leave); PgUp and PgDn page it, each time with
// what it shows read afresh (`pages` reads and says how many pages there
// are, `draw` draws one). F1 and Alt-F10 close it and are left in
// `closingKey` for the panel to act on, as if pressed there. The key reader
// keeps the panel current meanwhile, and a start or the all-quit mark closes
// the view. 0 back to the panel, else the key reader's result.
int16_t BrowseView(int16_t viewKey, int16_t* closingKey, const std::function<int16_t()>& pages,
                   const std::function<void(int16_t page)>& draw) {
    *closingKey = 0;
    SaveUnderSpeedsView();
    pages();
    int16_t page = 0;
    draw(page);
    int16_t outcome = 0;
    for (;;) {
        int16_t key = 0;
        int16_t result = GetKey(&key);
        if (result == kKeyStarted || result == kKeyAllQuit) {
            outcome = result;
            break;
        }
        if (result != kKeySpecial) continue;
        if (key == viewKey || key == kKeyEsc) break;
        if (key == ScanF(1) || key == ScanAltF(10)) {
            *closingKey = key;
            break;
        }
        if (key != kScanPageDown && key != kScanPageUp) continue;
        int16_t count = pages();
        page = static_cast<int16_t>(page + (key == kScanPageDown ? 1 : -1));
        if (page >= count) page = static_cast<int16_t>(count - 1);
        if (page < 0) page = 0;
        draw(page);
    }
    RestoreUnderSpeedsView();
    return outcome;
}

// F2: every station's last published speed, slowest first.
int16_t ViewSpeeds(int16_t* closingKey) {
    std::vector<StationSpeed> speeds;
    return BrowseView(
        ScanF(2), closingKey,
        [&] {
            speeds = SlowestFirst(PublishedSpeeds());
            return SpeedsPages(speeds.size());
        },
        [&](int16_t page) { DrawSpeedsView(speeds, page); });
}

// F3: the last group runs with the current parameters, from the results log.
int16_t ViewRuns(int16_t* closingKey) {
    std::vector<RunEntry> runs;
    return BrowseView(
        ScanF(3), closingKey,
        [&] {
            runs = RunsWithParameters(syncRecord);
            return RunsPages(runs.size());
        },
        [&](int16_t page) { DrawRunsView(runs, syncRecord, page); });
}

// Not a result of GetParameters: the editor goes on reading keys.
constexpr int16_t kEditorStays = -1;

// What a special key does at the panel.
int16_t ActOnKey(int16_t key) {
    switch (key) {
    case kKeyBackspace:
    case kScanLeft:
        EraseDigit();
        break;
    case kKeyEnter:
    case kScanDown:
        if (FinishParameter() == kLineDone) MoveTo(parameter == 3 ? 0 : parameter + 1);
        break;
    case kScanUp:
        if (FinishParameter() == kLineDone) MoveTo(parameter == 0 ? 3 : parameter - 1);
        break;
    case ScanF(1):
        if (FinishParameter() != kLineDone) break;
        return RequestStart() ? kEditorRun : kEditorLeave;
    case ScanF(2):
    case ScanF(3): {
        int16_t closingKey = 0;
        int16_t outcome = key == ScanF(2) ? ViewSpeeds(&closingKey) : ViewRuns(&closingKey);
        if (outcome == kKeyStarted) {
            ShowParameters(0);
            return kEditorRun;
        }
        if (outcome == kKeyAllQuit) return kEditorLeave;
        // F1 or Alt-F10 closed the view: they act as at the panel.
        if (closingKey != 0) return ActOnKey(closingKey);
        break;
    }
    case kKeyEsc:
        return kEditorLeave;
    case ScanAltF(10):
        RequestAllQuit();
        return kEditorLeave;
    default:
        break;
    }
    return kEditorStays;
}

}  // namespace

int16_t GetParameters() {
    for (;;) {
        int16_t result = GetKey(&ch);
        if (result == kKeyStarted) {
            ShowParameters(0);
            return kEditorRun;
        }
        if (result == kKeyAllQuit) return kEditorLeave;
        if (result == kKeyOrdinary) {
            if (mode == kModeChoice) {
                ChooseValue(ch);
            } else {
                TypeDigit(ch);
            }
            continue;
        }
        int16_t outcome = ActOnKey(ch);
        if (outcome != kEditorStays) return outcome;
    }
}

// The start request is published in the second half of a wall-clock second.
// The other stations refresh right after each second begins; one whose
// refresh reads the request in the second it was published would start a
// second before the rest (measured: at 100 stations the refreshes of a
// second took long enough to meet a request published early in it). Every
// station, this one too, starts two seconds after the one of the press
// whenever in it the request is published, so the wait delays nothing.
bool RequestStart() {
    DATETIME now;
    DosGetDateTime(&now);
    if (now.hundredths < kPublishHundredth) DosSleep((kPublishHundredth - now.hundredths) * 10u);
    syncRecord.startTest = -1;
    WriteSyncRecord();
    if (syncRecord.maxStation == -1) return false;
    DosGetDateTime(&startLearnedAt);
    startPressedHere = true;
    ShowParameters(0);
    return true;
}

void RequestAllQuit() {
    syncRecord.maxStation = -1;
    WriteSyncRecord();
}

void NewParameter() {
    ShowParameters(0);
    if (parameter < 2) {
        mode = kModeChoice;
        return;
    }
    ix = 0;
    PositionCursor(FieldRow(), kValueColumn);
    EnableCursor();
    mode = kModeUntouched;
}

int16_t FinishParameter() {
    if (mode < kModeTyping) {
        DisableCursor();
        return kLineDone;
    }
    ReadSyncRecord();
    if (ix == 0) return kStayOnLine;
    int number = 0;
    for (uint16_t i = 0; i < ix; ++i) number = number * 10 + (inbuff[i] - '0');
    if (parameter == 2) {
        if (number < 1 || number > 4096) return kStayOnLine;
        syncRecord.recordSize = static_cast<int16_t>(number);
    } else {
        if (number < 1 || number > 1000) return kStayOnLine;
        syncRecord.iterations = static_cast<int16_t>(number);
    }
    WriteSyncRecord();
    ShowParameters(0);
    DisableCursor();
    return kLineDone;
}
