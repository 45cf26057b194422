// The parameter editor's state: the selected line, how far typing on it has
// gone, and the last key. Only the editor writes it; the parameter panel
// reads the selected line to highlight it.
#pragma once
#include <cstdint>

// Values of `mode`.
constexpr uint16_t kModeChoice = 0;     // a choice line: read/write or I/O mode
constexpr uint16_t kModeUntouched = 1;  // a numeric line, nothing typed yet
constexpr uint16_t kModeTyping = 2;     // a numeric line, typing begun

inline uint16_t parameter = 0;       // selected line: 0 read/write, 1 I/O mode, 2 record size, 3 iterations
inline uint16_t mode = kModeChoice;  // how the selected line is being edited
inline uint16_t ix = 0;              // digits typed, 0-4
inline char inbuff[10];              // the digits typed, zero-terminated
inline int16_t ch = 0;               // the last key: character code or scan code
