// Keys for the editor, with the station kept in step with the group while
// none is typed.
#pragma once
#include <cstdint>

constexpr int16_t kKeyOrdinary = 0;
constexpr int16_t kKeySpecial = 1;
constexpr int16_t kKeyStarted = -1;
constexpr int16_t kKeyAllQuit = -2;

// Refreshes the panel when the wall clock's seconds value has changed; -1
// when this station's copy shows a started test, -2 the all-quit mark, else 0.
int16_t BackgroundProcedure();
// Waits for a key while refreshing: 0 an ordinary character (its code in
// *ch), 1 Backspace, Enter, Esc or an extended key (8, 13, 27 or the scan
// code in *ch), -1 a test started, -2 all stations to quit. A termination
// signal comes as Esc.
int16_t GetKey(int16_t* ch);
