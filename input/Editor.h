// The parameter editor: select a line, choose or type its value, start the
// test with F1, leave with Esc, make every station leave with Alt-F10.
#pragma once
#include <cstdint>

extern uint16_t parameter;  // selected line: 0 read/write, 1 I/O mode, 2 record size, 3 iterations
extern uint16_t mode;       // 0 choice line, 1 numeric line untouched, 2 typing begun
extern uint16_t ix;         // digits typed, 0-4
extern char inbuff[10];     // the digits typed, zero-terminated
extern int16_t ch;          // the last key: character code or scan code

constexpr int16_t kEditorRun = 0;
constexpr int16_t kEditorLeave = 255;

// 0: run the test with syncRecord's parameters; 255: leave the program.
int16_t GetParameters();
// Enters the line held in `parameter`.
void NewParameter();
// 0 when the line may be left (a typed number in range is stored and
// published); 255 to stay on it.
int16_t FinishParameter();
