// The video services over the cell grid. A write starts at (row, column) and
// runs on through the following cells in reading order, so one longer than
// the rest of its row continues on the next one; nothing is written past the
// last cell of the screen.
#include "platform/screen/CellGrid.h"

#include <cstring>

Cell screenCells[kScreenRows][kScreenCols];
bool dirtyCells[kScreenRows][kScreenCols];
VIOCURSORINFO cursorShape = {6, 7, 1, 0};
uint16_t cursorRow = 0, cursorColumn = 0;

namespace {

constexpr int kCells = kScreenRows * kScreenCols;
constexpr uint16_t kVioBadPosition = 358;

void SetCell(int index, const uint8_t* character, const uint8_t* attribute) {
    Cell& cell = screenCells[index / kScreenCols][index % kScreenCols];
    if (character) cell.character = *character;
    if (attribute) cell.attribute = *attribute;
    dirtyCells[index / kScreenCols][index % kScreenCols] = true;
}

// First cell index of a write, or -1 when (row, column) is off the screen.
int StartIndex(uint16_t row, uint16_t column) {
    if (row >= kScreenRows || column >= kScreenCols) return -1;
    return row * kScreenCols + column;
}

}  // namespace

void GridReset() {
    for (int index = 0; index < kCells; ++index) {
        screenCells[index / kScreenCols][index % kScreenCols] = Cell{' ', kAttrNormal};
        dirtyCells[index / kScreenCols][index % kScreenCols] = true;
    }
    cursorShape = VIOCURSORINFO{6, 7, 1, 0};
    cursorRow = cursorColumn = 0;
}

void GridMarkAllChanged() { std::memset(dirtyCells, 1, sizeof dirtyCells); }

bool GridTakeChanged(int row, int column) {
    if (!dirtyCells[row][column]) return false;
    dirtyCells[row][column] = false;
    return true;
}

uint16_t VioGetCurType(VIOCURSORINFO* cursorInfo, uint16_t) {
    *cursorInfo = cursorShape;
    return 0;
}

uint16_t VioSetCurType(VIOCURSORINFO* cursorInfo, uint16_t) {
    cursorShape = *cursorInfo;
    ScreenChanged();
    return 0;
}

uint16_t VioSetCurPos(uint16_t row, uint16_t column, uint16_t) {
    if (StartIndex(row, column) < 0) return kVioBadPosition;
    cursorRow = row;
    cursorColumn = column;
    ScreenChanged();
    return 0;
}

// Writes `count` cells from (row, column): the characters from `characters`
// (the same one each time unless `stepCharacters`), the attribute from
// `attribute`; a null pointer leaves that half of each cell as it is.
static uint16_t WriteCells(uint16_t row, uint16_t column, int count, const uint8_t* characters, bool stepCharacters,
                    const uint8_t* attribute) {
    int start = StartIndex(row, column);
    if (start < 0) return kVioBadPosition;
    for (int i = 0; i < count && start + i < kCells; ++i) {
        SetCell(start + i, characters && stepCharacters ? characters + i : characters, attribute);
    }
    ScreenChanged();
    return 0;
}

uint16_t VioWrtCharStrAtt(const char* text, uint16_t length, uint16_t row, uint16_t column,
                          const uint8_t* attribute, uint16_t) {
    return WriteCells(row, column, length, reinterpret_cast<const uint8_t*>(text), true, attribute);
}

uint16_t VioWrtCharStr(const char* text, uint16_t length, uint16_t row, uint16_t column, uint16_t) {
    return WriteCells(row, column, length, reinterpret_cast<const uint8_t*>(text), true, nullptr);
}

uint16_t VioWrtNCell(const uint8_t* cell, uint16_t count, uint16_t row, uint16_t column, uint16_t) {
    return WriteCells(row, column, count, &cell[0], false, &cell[1]);
}

uint16_t VioWrtNAttr(const uint8_t* attribute, uint16_t count, uint16_t row, uint16_t column, uint16_t) {
    return WriteCells(row, column, count, nullptr, false, attribute);
}

uint16_t VioReadCellStr(char* cells, uint16_t* length, uint16_t row, uint16_t column, uint16_t) {
    int start = StartIndex(row, column);
    if (start < 0) {
        *length = 0;
        return kVioBadPosition;
    }
    int count = *length / 2;
    if (count > kCells - start) count = kCells - start;
    for (int i = 0; i < count; ++i) {
        const Cell& cell = screenCells[(start + i) / kScreenCols][(start + i) % kScreenCols];
        cells[2 * i] = static_cast<char>(cell.character);
        cells[2 * i + 1] = static_cast<char>(cell.attribute);
    }
    *length = static_cast<uint16_t>(2 * count);
    return 0;
}

uint16_t VioWrtCellStr(const char* cells, uint16_t length, uint16_t row, uint16_t column, uint16_t) {
    int start = StartIndex(row, column);
    if (start < 0) return kVioBadPosition;
    for (int i = 0; i < length / 2 && start + i < kCells; ++i) {
        SetCell(start + i, reinterpret_cast<const uint8_t*>(cells + 2 * i),
                reinterpret_cast<const uint8_t*>(cells + 2 * i + 1));
    }
    ScreenChanged();
    return 0;
}

void GridStreamWrite(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        uint8_t character = static_cast<uint8_t>(text[i]);
        if (character == '\r') {
            cursorColumn = 0;
            continue;
        }
        if (character != '\n') {
            SetCell(cursorRow * kScreenCols + cursorColumn, &character, nullptr);
            if (++cursorColumn < kScreenCols) continue;
        }
        cursorColumn = 0;
        if (++cursorRow < kScreenRows) continue;
        cursorRow = kScreenRows - 1;
        std::memmove(screenCells[0], screenCells[1], sizeof(Cell) * kScreenCols * (kScreenRows - 1));
        for (int c = 0; c < kScreenCols; ++c) screenCells[kScreenRows - 1][c] = Cell{' ', kAttrNormal};
        GridMarkAllChanged();
    }
    ScreenChanged();
}

namespace {
// The screen starts blank, whichever backend draws it.
const bool gridReady = (GridReset(), true);
}  // namespace
