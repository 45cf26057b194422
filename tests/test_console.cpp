// Console primitives and the fixed screen, on the headless backend.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/Console.h"
#include "console/Screen.h"
#include "input/EditorState.h"
#include "input/Panel.h"
#include "platform/Files.h"
#include "platform/Video.h"
#include "platform/headless/Headless.h"
#include "sync/Membership.h"
#include "sync/SyncFile.h"
#include "tests/support/TestSupport.h"

namespace {

// Every cell, characters and attributes, so that "nothing changed" can be
// checked for the whole screen at once.
struct Snapshot {
    uint8_t character[kScreenRows][kScreenCols];
    uint8_t attribute[kScreenRows][kScreenCols];
};

// Reads the whole screen back through the headless backend into a value. Tests take one copy
// before a write and one after, then hand both to Differences, so cells outside the expected area
// are checked as well.
Snapshot TakeSnapshot() {
    Snapshot shot;
    for (int r = 0; r < kScreenRows; ++r) {
        for (int c = 0; c < kScreenCols; ++c) {
            shot.character[r][c] = HeadlessChar(r, c);
            shot.attribute[r][c] = HeadlessAttr(r, c);
        }
    }
    return shot;
}

// Lists the cells that differ, for a readable failure.
std::string Differences(const Snapshot& a, const Snapshot& b) {
    std::string out;
    for (int r = 0; r < kScreenRows; ++r) {
        for (int c = 0; c < kScreenCols; ++c) {
            // A cell counts as different when either its character or its attribute changed, so a
            // write that only recolours is caught too. Equal screens give an empty string, which
            // the tests compare with "".
            if (a.character[r][c] != b.character[r][c] || a.attribute[r][c] != b.attribute[r][c]) {
                out += "(" + std::to_string(r) + "," + std::to_string(c) + ") ";
            }
        }
    }
    return out;
}

// A screen where every cell differs from its neighbours, so a stray write
// anywhere shows.
void FillPattern() {
    for (int r = 0; r < kScreenRows; ++r) {
        for (int c = 0; c < kScreenCols; ++c) {
            // Moving one column shifts the letter by 1, and moving one row shifts it by 80 % 26 =
            // 2, so horizontal and vertical neighbours differ. Cell (1,0), for example, holds 'C'
            // (80 % 26 = 2).
            char character = static_cast<char>('A' + (r * kScreenCols + c) % 26);
            // Attributes stay within 1 to 6. The tests write 7, 15 and 112, so a stray write
            // changes the attribute even where the letter happens to match.
            uint8_t attribute = static_cast<uint8_t>(1 + (r + c) % 6);
            VioWrtCharStrAtt(&character, 1, r, c, &attribute, 0);
        }
    }
}

// Counts in screen columns, one code page 437 byte per cell. Keep column + count within the 80
// columns: substr cuts off at the end of the row and would return a shorter string.
std::string Cells(int row, int column, int count) { return HeadlessRow(row).substr(column, count); }

// Packs the raw attribute values as bytes of a string, so a run of equal attributes can be
// compared in one step with, for example, std::string(10, 112).
std::string Attrs(int row, int column, int count) {
    std::string out;
    for (int c = column; c < column + count; ++c) out += static_cast<char>(HeadlessAttr(row, c));
    return out;
}

class Console : public ::testing::Test {
protected:
    // Each test starts from a blank screen in attribute 7. Several tests rely on this when they
    // expect 7 in the first cell after the written text.
    void SetUp() override { HeadlessReset(); }
};

TEST_F(Console, EmptyZonesWriteNothing) {
    struct Case {
        int16_t height, width;
    };
    // Covers zero and negative for each dimension, including the smallest 16-bit height, where
    // negating or decrementing the value would overflow the type.
    const Case cases[] = {{0, 5}, {-1, 5}, {-32768, 5}, {3, 0}, {0, 0}, {3, -2}};
    for (const Case& z : cases) {
        // The reset and new pattern in each pass keep damage done by one case from showing up in
        // the next.
        HeadlessReset();
        FillPattern();
        Snapshot before = TakeSnapshot();
        FillZone(4, 10, z.height, z.width, '#', 15);
        FillZoneAttribute(4, 10, z.height, z.width, 112);
        EXPECT_EQ(Differences(before, TakeSnapshot()), "") << "height " << z.height << " width " << z.width;
    }
}

TEST_F(Console, ZonesCoverExactlyTheirRectangle) {
    FillPattern();
    Snapshot before = TakeSnapshot();
    FillZone(2, 5, 3, 4, '#', 15);
    FillZoneAttribute(10, 70, 2, 10, 112);
    Snapshot after = TakeSnapshot();
    for (int r = 0; r < kScreenRows; ++r) {
        for (int c = 0; c < kScreenCols; ++c) {
            // Arguments are row, column, height, width, so (2, 5, 3, 4) covers rows 2 to 4 and
            // columns 5 to 8; the ends are exclusive here.
            bool filled = r >= 2 && r < 5 && c >= 5 && c < 9;
            // This zone starts at column 70 and is 10 wide, so it ends exactly at the right edge,
            // column 79, and needs no upper column bound. Only its attributes may change; the
            // characters must stay those of the pattern.
            bool recoloured = r >= 10 && r < 12 && c >= 70;
            EXPECT_EQ(after.character[r][c], filled ? '#' : before.character[r][c]) << r << "," << c;
            EXPECT_EQ(after.attribute[r][c], filled ? 15 : recoloured ? 112 : before.attribute[r][c]) << r << "," << c;
        }
    }
}

TEST_F(Console, CursorShapeIsSavedOnceAndRestored) {
    // The three nonzero fields have different values, so a restore that mixes up fields fails one
    // of the checks below.
    VIOCURSORINFO startShape = {2, 9, 1, 0};
    VioSetCurType(&startShape, 0);
    rememberedCursor = 0;  // as at program start

    DisableCursor();
    EXPECT_EQ(HeadlessCursorShape().attr, 0xFFFF);
    DisableCursor();  // already hidden: must not save the hidden shape
    EXPECT_EQ(HeadlessCursorShape().attr, 0xFFFF);
    EnableCursor();

    VIOCURSORINFO shape = HeadlessCursorShape();
    EXPECT_EQ(shape.yStart, 2);
    EXPECT_EQ(shape.cEnd, 9);
    EXPECT_EQ(shape.cx, 1);
    EXPECT_EQ(shape.attr, 0);

    // A second round of hiding and showing must bring back the same shape, so the first restore
    // may not leave the remembered state unusable.
    DisableCursor();
    EnableCursor();
    EXPECT_EQ(HeadlessCursorShape().cEnd, 9);
}

TEST_F(Console, EmptyTextWritesNothing) {
    FillPattern();
    Snapshot before = TakeSnapshot();
    PutText(5, 5, 112, "%s", "");
    EXPECT_EQ(Differences(before, TakeSnapshot()), "");
}

TEST_F(Console, FixedWidthNumberReplacesLongerOne) {
    // The format pads on the right to ten columns. Without the padding, writing 1 over 4096 would
    // leave "1096" on the screen.
    PutText(5, 58, 15, "%-10d", 4096);
    EXPECT_EQ(Cells(5, 58, 10), "4096      ");
    PutText(5, 58, 15, "%-10d", 1);
    EXPECT_EQ(Cells(5, 58, 11), "1          ");
    EXPECT_EQ(Attrs(5, 58, 10), std::string(10, 15));
    // The field covers columns 58 to 67, so column 68 is the first cell past it and must still
    // have the attribute from the reset.
    EXPECT_EQ(HeadlessAttr(5, 68), 7);
}

TEST_F(Console, WritesNeverMoveTheCursor) {
    PositionCursor(6, 58);
    PutText(0, 0, 7, "%s", "some text");
    FillZone(10, 10, 3, 30, '*', 15);
    FillZoneAttribute(0, 0, 25, 80, 112);
    // Columns 77 to 79 of row 24 are the last cells of the screen. This write ends exactly there
    // and the next one runs beyond, the two places where a cursor that followed the text would be
    // most likely to move.
    VioWrtCharStr("abc", 3, 24, 77, 0);
    PutText(24, 75, 7, "%s", "past the end");
    EXPECT_EQ(HeadlessCursorRow(), 6);
    EXPECT_EQ(HeadlessCursorColumn(), 58);
    PositionCursor(3, 70);
    EXPECT_EQ(HeadlessCursorRow(), 3);
    EXPECT_EQ(HeadlessCursorColumn(), 70);
}

TEST_F(Console, LongWriteGoesOnToNextRowAndStopsAtScreenEnd) {
    // Four cells are left on row 3 from column 76, so "abcd" fits there and "efg" goes on at
    // column 0 of row 4, with its last letter in column 2.
    PutText(3, 76, 15, "%s", "abcdefg");
    EXPECT_EQ(Cells(3, 76, 4), "abcd");
    EXPECT_EQ(Cells(4, 0, 4), "efg ");
    EXPECT_EQ(HeadlessAttr(4, 2), 15);
    EXPECT_EQ(HeadlessAttr(4, 3), 7);

    FillPattern();
    Snapshot before = TakeSnapshot();
    // Only "wxy" fits and the z is dropped. The zone that follows has a single cell on the screen,
    // (24,79), and overwrites the y, which gives "wx#".
    PutText(24, 77, 15, "%s", "wxyz");
    FillZone(24, 79, 2, 5, '#', 112);
    Snapshot after = TakeSnapshot();
    EXPECT_EQ(Cells(24, 77, 3), "wx#");
    EXPECT_EQ(HeadlessAttr(24, 79), 112);
    // Nothing wrapped round to the top: only the three last cells changed.
    after.character[24][77] = before.character[24][77];
    after.character[24][78] = before.character[24][78];
    after.character[24][79] = before.character[24][79];
    for (int c = 77; c < 80; ++c) after.attribute[24][c] = before.attribute[24][c];
    EXPECT_EQ(Differences(before, after), "");
}

// ---- The fixed screen and the parameter panel ----

// The ten frame characters the screen uses, as UTF-8 and code page 437.
uint8_t FrameCode(char32_t unicode) {
    switch (unicode) {
    case U'═': return 205;
    case U'│': return 179;
    case U'─': return 196;
    case U'║': return 186;
    case U'╔': return 201;
    case U'╗': return 187;
    case U'╚': return 200;
    case U'╝': return 188;
    case U'╟': return 199;
    case U'╢': return 182;
    // Plain ASCII keeps its value. The 0 marks a character the table does not know, and DecodeRow
    // reports it.
    default: return unicode < 128 ? static_cast<uint8_t>(unicode) : 0;
    }
}

// Turns one UTF-8 fixture row into one code page byte per screen column, so that the fixture can
// be read in an editor yet be compared cell by cell with HeadlessChar.
std::vector<uint8_t> DecodeRow(const std::string& utf8) {
    std::vector<uint8_t> codes;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char lead = static_cast<unsigned char>(utf8[i]);
        char32_t unicode;
        int length;
        if (lead < 0x80) {
            unicode = lead;
            length = 1;
        } else if ((lead & 0xE0) == 0xC0) {
            unicode = lead & 0x1F;
            length = 2;
        } else {
            unicode = lead & 0x0F;
            length = 3;
        }
        // Each continuation byte adds six bits. For '═', stored as E2 95 90, the value grows from
        // 0x2 to 0x95 to 0x2550, which FrameCode maps to 205.
        for (int k = 1; k < length; ++k) unicode = unicode << 6 | (utf8[i + k] & 0x3F);
        i += length;
        uint8_t code = FrameCode(unicode);
        // The check does not stop the decoding: the 0 is still stored, so later characters keep
        // their columns.
        EXPECT_NE(code, 0) << "unexpected character in the fixture";
        codes.push_back(code);
    }
    return codes;
}

struct GoldenScreen {
    std::vector<std::vector<uint8_t>> characters;
    std::vector<std::string> attributes;
};

// The fixture holds 25 rows of characters followed by 25 rows of attribute letters. The checks are
// EXPECT ones because the fatal ASSERT forms cannot be used in a function that returns a value.
GoldenScreen LoadGolden(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::vector<std::string> rows;
    std::string line;
    while (std::getline(in, line)) {
        // Comment lines are skipped only ahead of the first row; after that, a line starting with
        // '#' is screen content.
        if (rows.empty() && !line.empty() && line[0] == '#') continue;
        rows.push_back(line);
    }
    EXPECT_GE(rows.size(), 50u);
    // Pads a short file with empty rows, so that rows[25 + r] below stays in range after the
    // failure has been recorded.
    rows.resize(50);
    GoldenScreen golden;
    for (int r = 0; r < kScreenRows; ++r) {
        std::vector<uint8_t> codes = DecodeRow(rows[r]);
        EXPECT_LE(codes.size(), 80u) << "fixture row " << r;
        // Trailing blanks may be left out of the fixture. The length is measured after decoding,
        // because a frame character takes three bytes in the file but one column on the screen.
        codes.resize(80, ' ');
        golden.characters.push_back(codes);
        std::string attrs = rows[25 + r];
        EXPECT_LE(attrs.size(), 80u) << "fixture attribute row " << r;
        attrs.resize(80, '.');
        golden.attributes.push_back(attrs);
    }
    return golden;
}

uint8_t AttributeOfLetter(char letter) {
    switch (letter) {
    case '.': return 7;
    case 'B': return 15;
    case 'R': return 112;
    default: ADD_FAILURE() << "unknown attribute letter " << letter; return 0;
    }
}

// Writes the 12 bytes of the shared record, little-endian, at the start of
// the sync file, as another station would.
void PutSharedRecord(int16_t station, int16_t maxStation, char readWrite, char overlay, int16_t recordSize,
                     int16_t iterations, int16_t startTest) {
    uint8_t bytes[12];
    auto put16 = [&](int at, int16_t value) {
        bytes[at] = static_cast<uint8_t>(value & 0xFF);
        // The cast to unsigned comes before the shift so that a negative value is split by its bit
        // pattern. 4096, which is 0x1000, is stored as 00 10.
        bytes[at + 1] = static_cast<uint8_t>((static_cast<uint16_t>(value) >> 8) & 0xFF);
    };
    put16(0, station);
    put16(2, maxStation);
    bytes[4] = static_cast<uint8_t>(readWrite);
    bytes[5] = static_cast<uint8_t>(overlay);
    put16(6, recordSize);
    put16(8, iterations);
    put16(10, startTest);
    int16_t other = FileOpenShared(kSyncFileName);
    // A failed ASSERT leaves only this helper, and the calling test runs on with the record
    // unwritten.
    ASSERT_GE(other, 0);
    ASSERT_EQ(FileSeek(other, 0), 0);
    ASSERT_EQ(FileWrite(other, bytes, 12), 12);
    FileClose(other);
}

// A station that has joined a new group in a directory of its own, on a
// cleared screen.
class Screen : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory has to be entered before SyncronizeInit, so that the group is created
        // there. If the ASSERT fails, the test body is skipped but TearDown still runs.
        scratch = EnterScratchDir("console");
        ASSERT_FALSE(scratch.dir.empty());
        HeadlessReset();
        SyncronizeInit();
        // The selected line is a global that other tests change, so it is set back here.
        parameter = 0;
    }
    void TearDown() override {
        // The file is closed before its directory is given up, and the global handle is set to -1
        // so that no stale number carries over into the next test.
        FileClose(syncFile);
        syncFile = -1;
        LeaveScratchDir(scratch);
    }
    ScratchDir scratch;
};

TEST_F(Screen, MatchesTheGoldenScreen) {
    BuildScreen();
    ShowParameters(0);
    GoldenScreen golden = LoadGolden(NPTEST_SOURCE_DIR "/tests/fixtures/screen.txt");
    int wrong = 0;
    // Stops after about 20 mismatches so that a shifted screen does not flood the log. A cell
    // wrong in both character and attribute counts twice, so the count can reach 21.
    for (int r = 0; r < kScreenRows && wrong < 20; ++r) {
        for (int c = 0; c < kScreenCols && wrong < 20; ++c) {
            if (HeadlessChar(r, c) != golden.characters[r][c]) {
                ++wrong;
                ADD_FAILURE() << "character at (" << r << "," << c << "): " << int(HeadlessChar(r, c)) << " expected "
                              << int(golden.characters[r][c]) << "\n row: " << HeadlessRow(r);
            }
            if (HeadlessAttr(r, c) != AttributeOfLetter(golden.attributes[r][c])) {
                ++wrong;
                ADD_FAILURE() << "attribute at (" << r << "," << c << "): " << int(HeadlessAttr(r, c));
            }
        }
    }
}

TEST_F(Screen, BoxCaptionOnRowTenAndEmptyInteriorOnRowTwelve) {
    BuildScreen();
    // \xBA is 186, the double vertical line. The space after it also ends the hex escape, which
    // would otherwise swallow a following letter such as B.
    EXPECT_EQ(Cells(10, 57, 12), "\xBA KB / Sec \xBA");
    EXPECT_EQ(Cells(12, 57, 12), "\xBA          \xBA");
    // The box takes the attribute already on the screen.
    EXPECT_EQ(Attrs(10, 57, 12), std::string(12, 7));
}

TEST_F(Screen, SelectedLineInReverseStationsAlwaysNormal) {
    BuildScreen();
    for (uint16_t selected = 0; selected < 4; ++selected) {
        parameter = selected;
        ShowParameters(0);
        for (int line = 0; line < 4; ++line) {
            // Parameters 0 to 3 sit on rows 3 to 6. Row 7, the station count, cannot be selected
            // and is checked separately for attribute 7.
            EXPECT_EQ(Attrs(3 + line, 58, 10), std::string(10, line == selected ? 112 : 15))
                << "line " << line << " with parameter " << selected;
        }
        EXPECT_EQ(Attrs(7, 58, 10), std::string(10, 7));
    }
}

// Values a station cannot set never reach the panel: the refresh refuses
// them as a damaged sync file (the sync tests show it).
TEST_F(Screen, ValuesFillTenColumns) {
    BuildScreen();
    // The values go into the file, and ShowParameters has to read them from there. Reading 11
    // columns below also checks that the cell after the field stays blank.
    PutSharedRecord(12345, 12345, 'R', 'O', 4096, 1000, 0);
    ShowParameters(0);
    EXPECT_EQ(Cells(3, 58, 11), "READ       ");
    EXPECT_EQ(Cells(4, 58, 11), "OVERLAYED  ");
    EXPECT_EQ(Cells(5, 58, 11), "4096       ");
    EXPECT_EQ(Cells(6, 58, 11), "1000       ");
    EXPECT_EQ(Cells(7, 58, 11), "12345      ");

    // The shorter values must wipe out the longer ones, such as 2 over 12345. Station and maximum
    // differ here, so row 7 shows which of them the panel displays.
    PutSharedRecord(2, 3, 'W', 'S', 1, 7, 0);
    ShowParameters(0);
    EXPECT_EQ(Cells(3, 58, 11), "WRITE      ");
    EXPECT_EQ(Cells(4, 58, 11), "SEQUENTIAL ");
    EXPECT_EQ(Cells(5, 58, 11), "1          ");
    EXPECT_EQ(Cells(6, 58, 11), "7          ");
    EXPECT_EQ(Cells(7, 58, 11), "2          ");
}

TEST_F(Screen, BackgroundRefreshLeavesTheSelectedNumericLineAlone) {
    // Parameter 2 is the record size on row 5, and 3 is the iterations on row 6, the two lines
    // where digits are typed.
    for (uint16_t selected : {2, 3}) {
        HeadlessReset();
        BuildScreen();
        PutSharedRecord(1, 1, 'W', 'O', 4096, 1000, 0);
        parameter = selected;
        ShowParameters(0);
        int row = 3 + selected;
        PutText(row, 58, 112, "%s", "12        ");  // digits being typed
        Snapshot typed = TakeSnapshot();

        PutSharedRecord(3, 3, 'R', 'S', 512, 20, 0);  // another station's change
        // The argument -1 marks a background refresh. It must take in the new record and redraw
        // the other lines, while the half-typed row stays as it was over its full width.
        ShowParameters(-1);
        for (int c = 0; c < kScreenCols; ++c) {
            EXPECT_EQ(HeadlessChar(row, c), typed.character[row][c]) << "row " << row << " col " << c;
            EXPECT_EQ(HeadlessAttr(row, c), typed.attribute[row][c]) << "row " << row << " col " << c;
        }
        EXPECT_EQ(syncRecord.recordSize, 512);  // the record itself was refreshed
        EXPECT_EQ(Cells(3, 58, 10), "READ      ");
        EXPECT_EQ(Cells(4, 58, 10), "SEQUENTIAL");
        EXPECT_EQ(Cells(7, 58, 10), "3         ");
        int otherRow = selected == 2 ? 6 : 5;
        EXPECT_EQ(Cells(otherRow, 58, 10), selected == 2 ? "20        " : "512       ");

        ShowParameters(0);  // the editor's own call redraws the line
        EXPECT_EQ(Cells(row, 58, 10), selected == 2 ? "512       " : "20        ");
        EXPECT_EQ(Attrs(row, 58, 10), std::string(10, 112));
    }
}

TEST_F(Screen, BackgroundRefreshOnChoiceLineRedrawsEverything) {
    for (uint16_t selected : {0, 1}) {
        HeadlessReset();
        BuildScreen();
        parameter = selected;
        PutSharedRecord(1, 1, 'W', 'O', 4096, 1000, 0);
        ShowParameters(0);
        // Each displayed value differs from the first record, so a line that was not redrawn would
        // show its old text.
        PutSharedRecord(4, 4, 'R', 'S', 8, 9, 0);
        ShowParameters(-1);
        EXPECT_EQ(Cells(3, 58, 10), "READ      ");
        EXPECT_EQ(Cells(4, 58, 10), "SEQUENTIAL");
        EXPECT_EQ(Cells(5, 58, 10), "8         ");
        EXPECT_EQ(Cells(6, 58, 10), "9         ");
        EXPECT_EQ(Cells(7, 58, 10), "4         ");
        // The refresh must keep the selected line in reverse while it replaces the text.
        EXPECT_EQ(Attrs(3 + selected, 58, 10), std::string(10, 112));
    }
}

}  // namespace
