// The screen as a grid of cells, changed by the video services; a backend
// then shows what changed. Internal to the platform layer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/Video.h"

struct Cell {
    uint8_t character;  // code page 437
    uint8_t attribute;
};

extern Cell screenCells[kScreenRows][kScreenCols];   // what the program wrote
extern bool dirtyCells[kScreenRows][kScreenCols];    // changed since last shown
extern VIOCURSORINFO cursorShape;                    // current cursor shape
extern uint16_t cursorRow, cursorColumn;             // current cursor place

// Blank cells in the normal attribute, the cursor at (0, 0) in its start-up
// shape.
void GridReset();
// Marks every cell changed, for a backend that must draw the whole screen
// again.
void GridMarkAllChanged();
// True when the cell changed since it was last taken; marks it shown.
bool GridTakeChanged(int row, int column);
// Writes text at the cursor as a character stream would: line ends move to
// the next row, the last row scrolls, the cursor follows.
void GridStreamWrite(const char* text, size_t length);
// Implemented by each backend: show what the last call changed.
void ScreenChanged();
