// The status row's notice and the row it stands in for.
#include "console/StatusNotice.h"

#include <cstdint>
#include <cstring>

#include "console/Console.h"
#include "platform/Video.h"

namespace {

constexpr int16_t kRow = 18;
constexpr int16_t kFirstColumn = 15;
constexpr int16_t kWidth = 65;

char savedCells[2 * kWidth];  // the row's cells under the notice
bool shown = false;

}  // namespace

void ShowStatusNotice(const char* text) {
    if (!shown) {
        uint16_t length = sizeof savedCells;
        VioReadCellStr(savedCells, &length, kRow, kFirstColumn, 0);
        shown = true;
    }
    int16_t length = static_cast<int16_t>(strlen(text));
    FillZone(kRow, kFirstColumn, 1, kWidth, ' ', 7);
    PutText(kRow, static_cast<int16_t>(kFirstColumn + (kWidth - length) / 2), 7, "%s", text);
}

void ClearStatusNotice() {
    if (!shown) return;
    VioWrtCellStr(savedCells, sizeof savedCells, kRow, kFirstColumn, 0);
    shown = false;
}
