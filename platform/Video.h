// Video services: a 25 x 80 screen of cells, each a code page 437 character
// and an attribute byte. Writes go straight to the cells, never scroll, never
// interpret control characters and never move the cursor. A write longer than
// the rest of its row goes on at the start of the next row and stops at the
// end of the screen. A start outside the screen writes nothing. All return 0,
// or non-zero when nothing could be done.
#pragma once
#include <cstdint>

constexpr int kScreenRows = 25;
constexpr int kScreenCols = 80;

// Attributes by role: light grey on black for text and frames, white on
// black for figures and values, black on light grey for the selected line.
constexpr uint8_t kAttrNormal = 7;
constexpr uint8_t kAttrBright = 15;
constexpr uint8_t kAttrSelected = 112;
// The bits of an attribute a backend shows: any background colour, and the
// intensity of the foreground.
constexpr uint8_t kAttrBackgroundBits = 0x70;
constexpr uint8_t kAttrIntensityBit = 0x08;

// The cursor attribute that hides the cursor.
constexpr uint16_t kCursorHidden = 0xFFFF;

struct VIOCURSORINFO {
    uint16_t yStart;  // first scan line
    uint16_t cEnd;    // last scan line
    uint16_t cx;      // width
    uint16_t attr;    // kCursorHidden hides the cursor
};

uint16_t VioGetCurType(VIOCURSORINFO* cursorInfo, uint16_t hvio);
uint16_t VioSetCurType(VIOCURSORINFO* cursorInfo, uint16_t hvio);
uint16_t VioSetCurPos(uint16_t row, uint16_t column, uint16_t hvio);
uint16_t VioWrtCharStrAtt(const char* text, uint16_t length, uint16_t row, uint16_t column,
                          const uint8_t* attribute, uint16_t hvio);
uint16_t VioWrtCharStr(const char* text, uint16_t length, uint16_t row, uint16_t column, uint16_t hvio);
uint16_t VioWrtNCell(const uint8_t* cell, uint16_t count, uint16_t row, uint16_t column, uint16_t hvio);
uint16_t VioWrtNAttr(const uint8_t* attribute, uint16_t count, uint16_t row, uint16_t column, uint16_t hvio);
// Cells as pairs of bytes, the character first, then its attribute: read
// *length bytes' worth from (row, column) (*length becomes the count read,
// shorter at the end of the screen), or write `length` bytes of them.
uint16_t VioReadCellStr(char* cells, uint16_t* length, uint16_t row, uint16_t column, uint16_t hvio);
uint16_t VioWrtCellStr(const char* cells, uint16_t length, uint16_t row, uint16_t column, uint16_t hvio);
