// The parameter editor: select a line, choose or type its value, start the
// test with F1, leave with Esc, make every station leave with Alt-F10.
#pragma once
#include <cstdint>

#include "input/EditorState.h"

// Outcomes of GetParameters.
constexpr int16_t kEditorRun = 0;
constexpr int16_t kEditorLeave = 255;
// Outcomes of FinishParameter.
constexpr int16_t kLineDone = 0;
constexpr int16_t kStayOnLine = 255;

// 0: run the test with syncRecord's parameters; 255: leave the program.
int16_t GetParameters();
// F1: asks every station to start the test with syncRecord's parameters
// and redraws the panel. False when the group had been marked to leave
// meanwhile: no test starts, and the station is to leave.
bool RequestStart();
// Alt-F10: marks the group as leaving (written unless a test runs).
void RequestAllQuit();
// Enters the line held in `parameter`.
void NewParameter();
// kLineDone when the line may be left (a typed number in range is stored and
// published); kStayOnLine to stay on it.
int16_t FinishParameter();
