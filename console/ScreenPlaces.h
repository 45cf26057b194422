// Places on the screen that more than one part of the program writes to:
// the value column of the parameter panel, the results line and the status
// area. Places only one file draws stay with that file's drawing.
#pragma once
#include <cstdint>

// Line n of the parameter panel (0-4) is row kFirstParameterRow + n; its
// value starts at kValueColumn, ten characters wide.
constexpr int16_t kFirstParameterRow = 3;
constexpr int16_t kValueColumn = 58;

// The results line of the running or last test, and its KB / Sec figure,
// whose field runs from where the figure starts to the box's inside edge.
constexpr int16_t kResultRow = 12;
constexpr int16_t kSpeedColumn = 60;
constexpr int16_t kSpeedWidth = 8;

// The status area: the outcome of a run, the reminder under it, and the
// prompt line, which also shows the waits. Its text starts at kStatusColumn
// and is cleared kStatusWidth wide.
constexpr int16_t kOutcomeRow = 16;
constexpr int16_t kReminderRow = 17;
constexpr int16_t kPromptRow = 18;
constexpr int16_t kStatusColumn = 15;
constexpr int16_t kStatusWidth = 65;
