// The editor's key table. Every accepted change is published at once; a
// number is stored only when it is in range, and the operator stays on the
// line until it is.
#include "input/Editor.h"

#include "console/Console.h"
#include "console/Screen.h"
#include "input/KeyReader.h"
#include "sync/SharedRecord.h"
#include "sync/SyncFile.h"

uint16_t parameter = 0;
uint16_t mode = 0;
uint16_t ix = 0;
char inbuff[10];
int16_t ch = 0;

namespace {

constexpr int16_t kBackspace = 8;
constexpr int16_t kEnter = 13;
constexpr int16_t kEsc = 27;
constexpr int16_t kF1 = 59;
constexpr int16_t kUp = 72;
constexpr int16_t kLeft = 75;
constexpr int16_t kDown = 80;
constexpr int16_t kAltF10 = 113;
constexpr uint16_t kMaxDigits = 4;

int16_t FieldRow() { return static_cast<int16_t>(parameter + 3); }

void ShowTyped() {
    PutText(FieldRow(), 58, 112, "%-10s", inbuff);
    PositionCursor(FieldRow(), static_cast<int16_t>(58 + ix));
}

void EraseDigit() {
    if (mode != 2 || ix == 0) return;
    --ix;
    inbuff[ix] = '\0';
    ShowTyped();
}

void TypeDigit(int16_t key) {
    if (key < '0' || key > '9') return;
    if (mode == 1) {
        mode = 2;
        PutText(FieldRow(), 58, 112, "          ");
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
            if (mode == 0) {
                ChooseValue(ch);
            } else {
                TypeDigit(ch);
            }
            continue;
        }
        switch (ch) {
        case kBackspace:
        case kLeft:
            EraseDigit();
            break;
        case kEnter:
        case kDown:
            if (FinishParameter() == 0) MoveTo(parameter == 3 ? 0 : parameter + 1);
            break;
        case kUp:
            if (FinishParameter() == 0) MoveTo(parameter == 0 ? 3 : parameter - 1);
            break;
        case kF1:
            if (FinishParameter() != 0) break;
            syncRecord.startTest = -1;
            WriteSyncRecord();
            ShowParameters(0);
            return kEditorRun;
        case kEsc:
            return kEditorLeave;
        case kAltF10:
            syncRecord.maxStation = -1;
            WriteSyncRecord();
            return kEditorLeave;
        default:
            break;
        }
    }
}

void NewParameter() {
    ShowParameters(0);
    if (parameter < 2) {
        mode = 0;
        return;
    }
    ix = 0;
    PositionCursor(FieldRow(), 58);
    EnableCursor();
    mode = 1;
}

int16_t FinishParameter() {
    if (mode < 2) {
        DisableCursor();
        return 0;
    }
    ReadSyncRecord();
    if (ix == 0) return 255;
    int number = 0;
    for (uint16_t i = 0; i < ix; ++i) number = number * 10 + (inbuff[i] - '0');
    if (parameter == 2) {
        if (number < 1 || number > 4096) return 255;
        syncRecord.recordSize = static_cast<int16_t>(number);
    } else {
        if (number < 1 || number > 1000) return 255;
        syncRecord.iterations = static_cast<int16_t>(number);
    }
    WriteSyncRecord();
    ShowParameters(0);
    DisableCursor();
    return 0;
}
