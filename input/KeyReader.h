// Keys for the editor, with the station kept in step with the group while
// none is typed.
#pragma once
#include <cstdint>

#include "platform/Clock.h"

constexpr int16_t kKeyOrdinary = 0;
constexpr int16_t kKeySpecial = 1;
constexpr int16_t kKeyStarted = -1;
constexpr int16_t kKeyAllQuit = -2;

// When this station learned that a test was started, for the run to agree
// on its start second with the others: the wall clock right after the
// refresh that showed the start, or right after F1 here published it.
extern DATETIME startLearnedAt;
extern bool startPressedHere;  // the start learned was F1 at this station

// Refreshes the panel when the wall clock's seconds value has changed; -1
// when this station's copy shows a started test, -2 the all-quit mark, else 0.
int16_t BackgroundProcedure();
// Waits for a key while refreshing: 0 an ordinary character (its code in
// *ch), 1 Backspace, Enter, Esc or an extended key (8, 13, 27 or the scan
// code in *ch), -1 a test started, -2 all stations to quit. A termination
// signal comes as Esc.
int16_t GetKey(int16_t* ch);
