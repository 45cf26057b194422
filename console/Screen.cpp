// Screen map: title on row 0, double rules on rows 1, 8, 14 and 20, the
// parameter panel on rows 3-7 (values at columns 58-67), results on rows
// 9-13 with the KB / Sec box at columns 57-68, status on rows 15-19. The
// parameter values are the panel's (input/Panel.cpp).
#include "console/Screen.h"

#include <cstring>

#include "console/Console.h"
#include "console/ScreenPlaces.h"
#include "platform/Video.h"

// Draws the fixed parts of the screen from top to bottom: rules, parameter labels, results area,
// then status and prompt. Labels and column separators go through the console primitives, which
// set an attribute, while the rules and the box are written as characters only. The box is
// composed in a shared buffer and sent line by line, so the order of edits and writes matters
// there.
const char* optmessage = "Select Options and press <F1> to start test, <ESC> to exit";

namespace {

// Uses 48 of the 50 bytes. There is no terminator, so each line is written by explicit length.
char box[50];  // the four 12-character lines of the KB / Sec box

constexpr char kDoubleHorizontal = static_cast<char>(205);
constexpr char kSingleVertical = static_cast<char>(179);
constexpr char kSingleHorizontal = static_cast<char>(196);
constexpr char kDoubleVertical = static_cast<char>(186);

const char* const parameterLabels[5] = {
    "Read record / Write record       (R/W)  ",
    "Overlayed or Sequential I/O      (O/S)  ",
    "Record Size                 (1 - 4096)  ",
    "Iterations to perform       (1 - 1000)  ",
    "Stations in test                        ",
};

// Passes no attribute, so the cells keep the one they already have.
void WriteChars(const char* text, uint16_t length, uint16_t row, uint16_t column) {
    VioWrtCharStr(text, length, row, column, 0);
}

}  // namespace

void BuildScreen() {
    char rule[80];
    memset(rule, kDoubleHorizontal, sizeof rule);
    const uint16_t ruleRows[] = {1, 8, 14, 20};
    for (uint16_t row : ruleRows) WriteChars(rule, 80, row, 0);

    PutText(0, 18, kAttrNormal, "Vorlex Network Performance Test V2.50");
    PutText(4, 0, kAttrNormal, "Parameters");
    // Height 6 from row 2 ends at row 7, just between the rules on rows 1 and 8.
    FillZone(2, 13, 6, 1, kSingleVertical, kAttrNormal);
    for (int16_t i = 0; i < 5; ++i) PutText(kFirstParameterRow + i, 15, kAttrNormal, "%s", parameterLabels[i]);

    PutText(11, 0, kAttrNormal, "Results");
    FillZone(9, 13, 5, 1, kSingleVertical, kAttrNormal);
    PutText(10, 15, kAttrNormal, "Type   Size   I/Os   Bytes I/O    Time");

    char* top = box;
    char* caption = box + 12;
    char* divider = box + 24;
    char* bottom = box + 36;
    // Top and bottom then need only their corners; the caption and divider lines are overwritten
    // in full below.
    memset(box, kDoubleHorizontal, 48);
    top[0] = static_cast<char>(201);
    top[11] = static_cast<char>(187);
    bottom[0] = static_cast<char>(200);
    bottom[11] = static_cast<char>(188);
    memcpy(caption + 1, " KB / Sec ", 10);
    caption[0] = caption[11] = kDoubleVertical;
    memset(divider + 1, kSingleHorizontal, 10);
    divider[0] = static_cast<char>(199);
    divider[11] = static_cast<char>(182);

    WriteChars(top, 12, 9, 57);
    WriteChars(caption, 12, 10, 57);
    PutText(9, 70, kAttrNormal, "Aggregate");
    FillZone(11, 70, 1, 9, kSingleHorizontal, kAttrNormal);
    PutText(12, 71, kAttrNormal, "Average");
    WriteChars(divider, 12, 11, 57);
    // The caption line, already on row 10, is blanked between its sides and reused for row 12, so
    // four buffer lines make a five-row box. Blanking it before the row 10 write would lose the
    // caption.
    memset(caption + 1, ' ', 10);
    WriteChars(caption, 12, 12, 57);
    WriteChars(bottom, 12, 13, 57);

    PutText(17, 0, kAttrNormal, "Status");
    FillZone(15, 13, 5, 1, kSingleVertical, kAttrNormal);
    PutText(kPromptRow, kStatusColumn, kAttrNormal, "%s", optmessage);
}
