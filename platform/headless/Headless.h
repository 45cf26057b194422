// The headless backend as tests see it: the screen kept only as cells, keys
// fed as bytes, and a clock, a sleep, a key wait and an exit that tests can
// replace. The backend also serves stations driven by other programs
// (platform/DrivenStreams.h); nothing of the product includes this header.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Clock.h"
#include "platform/Video.h"

// Bytes as a terminal would send them; they arrive now.
void HeadlessFeedKeys(const std::string& bytes);
// Also take key bytes from this descriptor (non-blocking reads), or -1.
void HeadlessKeysFromFd(int fd);

using ClockSource = void (*)(DATETIME* dateTime);
using SleepHook = void (*)(uint32_t milliseconds);
using MonotonicSource = int64_t (*)();
// Replaces the wall clock; nullptr brings back the real one.
void HeadlessSetClock(ClockSource source);
// Replaces the clock that never jumps; nullptr brings back the real one.
void HeadlessSetMonotonic(MonotonicSource source);
// Replaces the sleep; nullptr brings back the real one.
void HeadlessSetSleep(SleepHook hook);
// Replaces the wait for keys (KeyAwait) with `hook`, which is told how long
// the wait would last; nullptr brings back the real one: a wait for bytes
// from HeadlessKeysFromFd's descriptor, else the sleep.
void HeadlessSetKeyWait(SleepHook hook);

// Called after every change of the cells (from whichever thread made it);
// nullptr: none.
void HeadlessOnScreenChange(void (*hook)());

// Called with the status instead of ending the process; it must not return
// (a fuzz target throws from it to go on with its next input). nullptr
// brings back the real exit.
using ExitHook = void (*)(int status);
void HeadlessSetExit(ExitHook hook);

// Blank screen, start-up cursor, no keys waiting, real clocks, sleep, key
// wait and exit.
void HeadlessReset();
uint8_t HeadlessChar(int row, int column);
uint8_t HeadlessAttr(int row, int column);
// A row as its code page 437 codes, 80 bytes.
std::string HeadlessRow(int row);
// The screen as 25 lines of UTF-8 text, then 25 lines of attributes, one
// letter a cell: '.' 7, 'B' 15, 'R' 112, '0' 0, '?' any other.
std::string HeadlessDump();
VIOCURSORINFO HeadlessCursorShape();
int HeadlessCursorRow();
int HeadlessCursorColumn();
