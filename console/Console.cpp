// Console primitives over the video services of handle 0. None looks at what
// the services return: a failed write leaves the screen as it was.
#include "console/Console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Narrows signed rows, columns and attributes to the unsigned arguments the video services take,
// and formats text in a fixed local buffer. Hiding and showing the cursor share one saved shape:
// the first hide reads it, and each show writes it back. EnableCursor therefore relies on an
// earlier DisableCursor.
VIOCURSORINFO oldCursor;
char rememberedCursor = 0;

namespace {
constexpr uint16_t kVideoHandle = 0;
}  // namespace

void DisableCursor() {
    // A second hide must not save again: it would read back the hidden shape, and EnableCursor
    // would then restore a hidden cursor.
    if (rememberedCursor == 0) {
        VioGetCurType(&oldCursor, kVideoHandle);
        rememberedCursor = 1;
    }
    VIOCURSORINFO viociCursor = oldCursor;
    viociCursor.attr = kCursorHidden;
    VioSetCurType(&viociCursor, kVideoHandle);
}

void EnableCursor() { VioSetCurType(&oldCursor, kVideoHandle); }

void PositionCursor(int16_t row, int16_t column) {
    VioSetCurPos(static_cast<uint16_t>(row), static_cast<uint16_t>(column), kVideoHandle);
}

void PutText(int16_t line, int16_t column, int16_t attribute, const char* format, ...) {
    char message[81];
    va_list values;
    va_start(values, format);
    int length = vsnprintf(message, sizeof message, format, values);
    va_end(values);
    if (length <= 0) return;
    // vsnprintf returns the untruncated length, so a 100-character result gives 100 although
    // message holds only 80 characters and the terminator.
    if (length > 80) length = 80;
    uint8_t attributeByte = static_cast<uint8_t>(attribute);
    VioWrtCharStrAtt(message, static_cast<uint16_t>(length), static_cast<uint16_t>(line),
                     static_cast<uint16_t>(column), &attributeByte, kVideoHandle);
}

void FillZone(int16_t line, int16_t column, int16_t height, int16_t width, uint8_t fillChar, int16_t attribute) {
    // Cast to uint16_t, a width of -1 would become 65535 cells. A height of zero or less simply
    // skips the loop.
    if (width <= 0) return;
    uint8_t chat[2] = {fillChar, static_cast<uint8_t>(attribute)};
    for (int16_t i = 0; i < height; ++i) {
        VioWrtNCell(chat, static_cast<uint16_t>(width), static_cast<uint16_t>(line + i),
                    static_cast<uint16_t>(column), kVideoHandle);
    }
}

void FillZoneAttribute(int16_t line, int16_t column, int16_t height, int16_t width, int16_t attribute) {
    if (width <= 0) return;
    uint8_t attributeByte = static_cast<uint8_t>(attribute);
    for (int16_t i = 0; i < height; ++i) {
        VioWrtNAttr(&attributeByte, static_cast<uint16_t>(width), static_cast<uint16_t>(line + i),
                    static_cast<uint16_t>(column), kVideoHandle);
    }
}
