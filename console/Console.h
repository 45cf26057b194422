// Console primitives: formatted text, zones filled or recoloured, and the
// cursor. Every drawing of the program goes through these (or through the
// characters-only write of the video services).
#pragma once
#include <cstdint>

#include "platform/Video.h"

extern VIOCURSORINFO oldCursor;  // cursor shape found at the first hide
extern char rememberedCursor;    // 1 once oldCursor holds that shape

void DisableCursor();
void EnableCursor();
void PositionCursor(int16_t row, int16_t column);
// Formats into an 81-byte buffer (at most 80 characters) and writes the text
// at (line, column), every character in `attribute`.
void PutText(int16_t line, int16_t column, int16_t attribute, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void FillZone(int16_t line, int16_t column, int16_t height, int16_t width, uint8_t fillChar, int16_t attribute);
void FillZoneAttribute(int16_t line, int16_t column, int16_t height, int16_t width, int16_t attribute);
