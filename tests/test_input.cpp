// Key reader and parameter editor on the headless backend, against a real
// sync file in a private directory. The clock is a fake whose seconds value
// the test moves; the 5 ms poll sleep is the point where the test acts as
// the rest of the group (or the operator's next key) and where it finds the
// editor waiting for a key that will not come.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/Console.h"
#include "console/Screen.h"
#include "input/Editor.h"
#include "input/KeyReader.h"
#include "input/Panel.h"
#include "platform/Files.h"
#include "platform/Keyboard.h"
#include "platform/headless/Headless.h"
#include "platform/keys/KeyDecoder.h"
#include "results/LogLine.h"
#include "results/ResultsLog.h"
#include "sync/Membership.h"
#include "sync/SharedRecord.h"
#include "sync/Speeds.h"
#include "sync/SyncFile.h"
#include "tests/support/TestSupport.h"

namespace {

// Keys as a terminal sends them.
const std::string kUp = "\x1b[A";
const std::string kDown = "\x1b[B";
const std::string kRight = "\x1b[C";
const std::string kLeft = "\x1b[D";
const std::string kF1 = "\x1bOP";
const std::string kF2 = "\x1bOQ";
const std::string kF3 = "\x1bOR";
const std::string kF4 = "\x1bOS";
const std::string kPageUp = "\x1b[5~";
const std::string kPageDown = "\x1b[6~";
const std::string kAltF10 = "\x1b[21;3~";
const std::string kEsc = "\x1b";  // only ever last: Esc resolves after its wait
// Sequences bound in the tests to extended keys whose scan codes are 8, 13, 27.
const std::string kExtended8 = "\x1b[91~";
const std::string kExtended13 = "\x1b[92~";
const std::string kExtended27 = "\x1b[93~";

// ---- clock and poll sleep ---------------------------------------------------

uint8_t fakeMinutes = 0;
uint8_t fakeSeconds = 10;
uint8_t fakeHundredths = 0;

void FakeClock(DATETIME* now) {
    *now = DATETIME{};
    now->hours = 12;
    now->minutes = fakeMinutes;
    now->seconds = fakeSeconds;
    now->hundredths = fakeHundredths;
    now->day = 1;
    now->month = 1;
    now->year = 2024;
}

void Tick() { fakeSeconds = static_cast<uint8_t>((fakeSeconds + 1) % 60); }

struct EditorIdle {};  // the editor polls for a key and none is coming

std::deque<std::function<void()>> idleActions;  // run one per idle key wait
std::deque<uint32_t> keyWaitsAsked;
std::deque<uint32_t> sleepsAsked;

// Waits for other things than keys let the clock move on.
void PollSleep(uint32_t milliseconds) {
    sleepsAsked.push_back(milliseconds);
    fakeHundredths = static_cast<uint8_t>(std::min<uint32_t>(99, fakeHundredths + milliseconds / 10));
}

void KeyWait(uint32_t milliseconds) {
    keyWaitsAsked.push_back(milliseconds);
    if (DecoderPending()) {  // a lone Esc becomes Esc only after real time
        usleep(milliseconds * 1000);
        return;
    }
    if (!idleActions.empty()) {
        auto action = idleActions.front();
        idleActions.pop_front();
        action();
        return;
    }
    throw EditorIdle{};
}

// ---- screen -----------------------------------------------------------------

std::string Field(int row) { return HeadlessRow(row).substr(58, 10); }
bool FieldAll(int row, uint8_t attribute) {
    for (int column = 58; column < 68; ++column) {
        if (HeadlessAttr(row, column) != attribute) return false;
    }
    return true;
}
bool CursorShown() { return HeadlessCursorShape().attr != 0xFFFF; }
std::string Padded(const std::string& text) { return text + std::string(10 - text.size(), ' '); }

// Marks the stations field, which only a redraw of the panel rewrites.
void ScribbleStations() { PutText(7, 58, 7, "XXXXXXXXXX"); }
bool PanelRedrawn() { return Field(7) != "XXXXXXXXXX"; }

// ---- driving the editor -----------------------------------------------------

struct Outcome {
    bool returned;   // false: still waiting for a key when the keys ran out
    int16_t result;
};

Outcome Drive(const std::string& keys) {
    HeadlessFeedKeys(keys);
    try {
        return {true, GetParameters()};
    } catch (const EditorIdle&) {
        return {false, -99};
    }
}

void Install() {
    HeadlessReset();
    HeadlessSetClock(FakeClock);
    HeadlessSetSleep(PollSleep);
    HeadlessSetKeyWait(KeyWait);
    idleActions.clear();
    keyWaitsAsked.clear();
    sleepsAsked.clear();
    fakeMinutes = 0;
    fakeSeconds = 10;
    fakeHundredths = 0;
}

// A station that has joined a new group and drawn its screen, as start-up
// leaves it: line 0 selected, cursor hidden, panel current.
class StationTest : public ::testing::Test {
protected:
    void SetUp() override {
        Install();
        scratch = EnterScratchDir("input");
        ASSERT_FALSE(scratch.dir.empty());
        CountBackIn();
        SyncronizeInit();
        DisableCursor();
        BuildScreen();
        parameter = 0;
        mode = 0;
        ix = 0;
        inbuff[0] = '\0';
        BackgroundProcedure();  // the seconds value now stands at 10
        ShowParameters(0);
    }

    void TearDown() override {
        FileClose(syncFile);
        syncFile = -1;
        // The join's reader too: left open, the handles run out a few tests on.
        if (syncReader >= 0) FileClose(syncReader);
        syncReader = -1;
        LeaveScratchDir(scratch);
        HeadlessReset();
    }

    // Selects a line as the operator's Enter or Up would.
    void Select(uint16_t line) {
        parameter = line;
        NewParameter();
    }

    // The group's record as this station last saw it, made shared.
    void SetShared(const std::function<void(SyncRecord&)>& change) {
        EditAsOtherStation(kSyncFileName, change);
        ReadSyncRecord();
        ShowParameters(0);
    }

    ScratchDir scratch;
};

// ---- BackgroundProcedure ----------------------------------------------------

// The very first call of a process must refresh whatever the clock says, so
// this runs in a fresh copy of the test program.
TEST(KeyReaderFirstCall, RefreshesWhateverTheSeconds) {
    if (getenv("NPTEST_FIRST_CALL_CHILD") == nullptr) {
        fflush(stdout);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("NPTEST_FIRST_CALL_CHILD", "1", 1);
            execl("/proc/self/exe", "test_input", "--gtest_filter=KeyReaderFirstCall.*", nullptr);
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the check failed in the fresh process";
        return;
    }
    Install();
    ScratchDir scratch = EnterScratchDir("input");
    ASSERT_FALSE(scratch.dir.empty());
    SyncronizeInit();
    BuildScreen();
    EditAsOtherStation(kSyncFileName, [](SyncRecord& r) { r.iterations = 321; });
    fakeSeconds = 0;
    EXPECT_EQ(BackgroundProcedure(), 0);
    EXPECT_EQ(syncRecord.iterations, 321);
    EXPECT_EQ(Field(6), Padded("321"));
    FileClose(syncFile);
    LeaveScratchDir(scratch);
}

TEST_F(StationTest, RefreshesOnlyWhenTheSecondsValueChanges) {
    struct Sample {
        uint8_t minutes, seconds, hundredths;
        bool refreshes;
    };
    // The fixture left the seconds value at 10.
    const Sample samples[] = {
        {0, 10, 50, false},  // same second
        {1, 10, 0, false},   // a minute later: same seconds value
        {1, 11, 0, true},
        {1, 11, 99, false},
        {1, 10, 0, true},    // going back is a change too
        {7, 10, 0, false},
    };
    int16_t next = 100;
    for (const Sample& sample : samples) {
        SCOPED_TRACE(testing::Message() << int(sample.minutes) << ":" << int(sample.seconds) << "."
                                        << int(sample.hundredths));
        int16_t before = syncRecord.iterations;
        EditAsOtherStation(kSyncFileName, [&](SyncRecord& r) { r.iterations = next; });
        fakeMinutes = sample.minutes;
        fakeSeconds = sample.seconds;
        fakeHundredths = sample.hundredths;
        EXPECT_EQ(BackgroundProcedure(), 0);
        EXPECT_EQ(syncRecord.iterations, sample.refreshes ? next : before);
        EXPECT_EQ(Field(6), Padded(std::to_string(syncRecord.iterations)));
        ++next;
    }
}

TEST_F(StationTest, BackgroundResultFollowsTheLocalCopy) {
    struct Case {
        int16_t startTest, maxStation, result;
    };
    const Case cases[] = {
        {0, 1, 0}, {3, 1, -1}, {1, 1, -1}, {-1, 1, -1}, {2, -1, -1}, {-1, -1, -1}, {0, -1, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "startTest " << c.startTest << " maxStation " << c.maxStation);
        syncRecord.startTest = c.startTest;  // no seconds change: no refresh replaces these
        syncRecord.maxStation = c.maxStation;
        EXPECT_EQ(BackgroundProcedure(), c.result);
    }
}

TEST_F(StationTest, StartAndQuitOfTheGroupArriveWithTheNextSecond) {
    EditAsOtherStation(kSyncFileName, [](SyncRecord& r) { r.startTest = 2; });
    EXPECT_EQ(BackgroundProcedure(), 0);  // not seen within the same second
    Tick();
    fakeHundredths = 3;
    startPressedHere = true;
    EXPECT_EQ(BackgroundProcedure(), -1);
    // Learned in second 11, at the refresh; the run agrees on its start from it.
    EXPECT_EQ(startLearnedAt.seconds, 11);
    EXPECT_EQ(startLearnedAt.hundredths, 3);
    EXPECT_FALSE(startPressedHere);
    EditAsOtherStation(kSyncFileName, [](SyncRecord& r) {
        r.startTest = 0;
        r.maxStation = -1;
    });
    Tick();
    EXPECT_EQ(BackgroundProcedure(), -2);
}

// ---- GetKey -----------------------------------------------------------------

TEST_F(StationTest, GetKeySortsKeysIntoOrdinaryAndSpecial) {
    DecoderBind(kExtended13.c_str(), 13);
    struct Case {
        std::string bytes;
        int16_t result, code;
    };
    const Case cases[] = {
        {"a", 0, 'a'},     {"7", 0, '7'},      {" ", 0, ' '},       {"\x03", 0, 3},  // Ctrl-C in raw mode
        {"\x1b[21;3~", 1, 113}, {"\b", 1, 8},  {"\x7f", 1, 8},      {"\r", 1, 13},
        {"\x1bOP", 1, 59}, {"\x1b[A", 1, 72},  {"\x1b[D", 1, 75},   {kExtended13, 1, 13},
        {"\x1b", 1, 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        HeadlessFeedKeys(c.bytes);
        int16_t code = -7;
        EXPECT_EQ(GetKey(&code), c.result);
        EXPECT_EQ(code, c.code);
    }
}

// Between two looks the key reader waits for a key until the seconds value
// is due to change, and no longer: the refresh comes at the change.
TEST_F(StationTest, GetKeyWaitsForAKeyUntilTheNextSecondAndRefreshesThen) {
    fakeHundredths = 37;
    idleActions.push_back([] { fakeHundredths = 90; });
    idleActions.push_back([] {
        EditAsOtherStation(kSyncFileName, [](SyncRecord& r) { r.recordSize = 77; });
        Tick();
        fakeHundredths = 0;
    });
    idleActions.push_back([] {
        EXPECT_EQ(Field(5), Padded("77"));  // refreshed before the key came
        HeadlessFeedKeys("k");
    });
    int16_t code = 0;
    EXPECT_EQ(GetKey(&code), 0);
    EXPECT_EQ(code, 'k');
    EXPECT_EQ(keyWaitsAsked, (std::deque<uint32_t>{630, 100, 1000}));
}

TEST_F(StationTest, StartOrQuitWinsOverAQueuedKey) {
    struct Case {
        int16_t startTest, maxStation, result;
    };
    for (const Case& c : {Case{2, 1, -1}, Case{0, -1, -2}}) {
        SCOPED_TRACE(c.result);
        HeadlessFeedKeys("x");
        syncRecord.startTest = c.startTest;
        syncRecord.maxStation = c.maxStation;
        int16_t code = -7;
        EXPECT_EQ(GetKey(&code), c.result);
        EXPECT_EQ(code, -7);
        syncRecord.startTest = 0;
        syncRecord.maxStation = 1;
        EXPECT_EQ(GetKey(&code), 0);  // the key stayed queued
        EXPECT_EQ(code, 'x');
    }
}

// ---- editor: choice lines ---------------------------------------------------

TEST_F(StationTest, OrdinaryKeyOnAChoiceLineWritesAndRedrawsWhateverItChanges) {
    struct Case {
        uint16_t line;
        char key;
        char readWrite, overlay;        // shared before
        char newReadWrite, newOverlay;  // shared after
    };
    const Case cases[] = {
        {0, 'r', 'W', 'O', 'R', 'O'}, {0, 'R', 'W', 'S', 'R', 'S'},
        {0, 'w', 'R', 'O', 'W', 'O'}, {0, 'W', 'R', 'S', 'W', 'S'},
        {1, 'o', 'W', 'S', 'W', 'O'}, {1, 'O', 'R', 'S', 'R', 'O'},
        {1, 's', 'W', 'O', 'W', 'S'}, {1, 'S', 'R', 'O', 'R', 'S'},
        // keys that change nothing still publish and redraw
        {0, 'O', 'W', 'O', 'W', 'O'}, {0, 's', 'R', 'O', 'R', 'O'}, {0, '5', 'R', 'S', 'R', 'S'},
        {0, ' ', 'W', 'O', 'W', 'O'}, {1, 'R', 'W', 'O', 'W', 'O'}, {1, 'w', 'R', 'S', 'R', 'S'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << " key '" << c.key << "'");
        SetShared([&](SyncRecord& r) {
            r.readWrite = c.readWrite;
            r.overlaySequential = c.overlay;
            r.iterations = 1;
        });
        Select(c.line);
        // Another station changes the iterations after this station's last
        // refresh: a publication of the local copy puts 1 back.
        EditAsOtherStation(kSyncFileName, [](SyncRecord& r) { r.iterations = 777; });
        ScribbleStations();

        Outcome outcome = Drive(std::string(1, c.key));
        EXPECT_FALSE(outcome.returned);
        SyncRecord shared = ReadSharedRecord(kSyncFileName);
        EXPECT_EQ(shared.readWrite, c.newReadWrite);
        EXPECT_EQ(shared.overlaySequential, c.newOverlay);
        EXPECT_EQ(shared.iterations, 1) << "the shared record was not written";
        EXPECT_TRUE(PanelRedrawn());
        EXPECT_EQ(Field(3), c.newReadWrite == 'R' ? "READ      " : "WRITE     ");
        EXPECT_EQ(Field(4), c.newOverlay == 'O' ? "OVERLAYED " : "SEQUENTIAL");
        EXPECT_TRUE(FieldAll(3 + c.line, 112));
        EXPECT_EQ(mode, 0);
        EXPECT_FALSE(CursorShown());
    }
}

TEST_F(StationTest, NumericLineIgnoresEverythingButDigits) {
    Select(2);
    EditAsOtherStation(kSyncFileName, [](SyncRecord& r) { r.iterations = 777; });
    ScribbleStations();
    // Mode 1: letters, blanks, Backspace and Left do nothing at all.
    EXPECT_FALSE(Drive("aZ -\b" + kLeft + kRight + kF4).returned);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(ReadSharedRecord(kSyncFileName).iterations, 777) << "nothing may be written";
    EXPECT_FALSE(PanelRedrawn());
    EXPECT_EQ(Field(5), Padded("4096"));
    // Mode 2: the first digit blanks the field; letters still do nothing.
    EXPECT_FALSE(Drive("x3y").returned);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(ix, 1);
    EXPECT_EQ(Field(5), Padded("3"));
    EXPECT_TRUE(FieldAll(5, 112));
    EXPECT_EQ(HeadlessCursorColumn(), 59);
    EXPECT_FALSE(PanelRedrawn());
}

// ---- editor: moving between lines -------------------------------------------

TEST_F(StationTest, MovingBetweenLinesWrapsAndShowsTheCursorOnlyOnNumbers) {
    struct Case {
        uint16_t from;
        std::string key;
        uint16_t to;
    };
    const Case cases[] = {
        {0, kUp, 3},    {0, kDown, 1},   {0, "\r", 1},   {1, kUp, 0},   {1, kDown, 2},
        {2, kUp, 1},    {2, "\r", 3},    {3, kDown, 0},  {3, "\r", 0},  {3, kUp, 2},
        // special keys that do nothing here
        {0, "\b", 0},   {0, kLeft, 0},   {1, kRight, 1}, {0, kF4, 0},   {2, "\b", 2},
        {3, kLeft, 3},  {2, kF4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " key " << testing::PrintToString(c.key));
        Select(0);
        DisableCursor();
        Select(c.from);
        EXPECT_FALSE(Drive(c.key).returned);
        EXPECT_EQ(parameter, c.to);
        EXPECT_EQ(mode, c.to < 2 ? 0 : 1);
        EXPECT_TRUE(FieldAll(3 + c.to, 112));
        if (c.to != c.from) {
            EXPECT_TRUE(FieldAll(3 + c.from, 15));
        }
        EXPECT_EQ(CursorShown(), c.to >= 2);
        if (c.to >= 2) {
            EXPECT_EQ(HeadlessCursorRow(), 3 + c.to);
            EXPECT_EQ(HeadlessCursorColumn(), 58);
        }
    }
}

// ---- editor: typing numbers -------------------------------------------------

TEST_F(StationTest, TypedNumbersAreStoredOnlyInRange) {
    DecoderBind(kExtended8.c_str(), 8);
    DecoderBind(kExtended13.c_str(), 13);
    struct Case {
        uint16_t line;
        std::string keys;
        bool accepted;
        int16_t value;     // stored when accepted
        std::string left;  // digits left in the field when refused
        uint16_t next;     // line selected afterwards
    };
    const Case cases[] = {
        {2, "0\r", false, 0, "0", 2},
        {2, "00\r", false, 0, "00", 2},
        {2, "0000\r", false, 0, "0000", 2},
        {3, "0\r", false, 0, "0", 3},
        {2, "4096\r", true, 4096, "", 3},
        {2, "4097\r", false, 0, "4097", 2},
        {3, "1000\r", true, 1000, "", 0},
        {3, "1001\r", false, 0, "1001", 3},
        {2, "0100\r", true, 100, "", 3},
        {2, "12345\r", true, 1234, "", 3},       // a fifth digit is ignored
        {3, "99999\r", false, 0, "9999", 3},
        {2, "12\b3\r", true, 13, "", 3},
        {2, "12" + kLeft + "3\r", true, 13, "", 3},
        {2, "7\x7f\x7f" "8\r", true, 8, "", 3},  // erasing past the start does nothing
        {2, "1\b\r", false, 0, "", 2},           // all digits erased
        {3, "a1b2\r", true, 12, "", 0},
        {2, "512" + kUp, true, 512, "", 1},
        {3, "5" + kDown, true, 5, "", 0},
        {2, "45" + kExtended8 + kExtended13, true, 4, "", 3},  // extended 8 and 13: Backspace, Enter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << " keys " << testing::PrintToString(c.keys));
        SetShared([](SyncRecord& r) {
            r.recordSize = 4096;
            r.iterations = 1;
        });
        Select(0);
        DisableCursor();
        Select(c.line);
        inbuff[0] = '\0';

        EXPECT_FALSE(Drive(c.keys).returned);
        SyncRecord shared = ReadSharedRecord(kSyncFileName);
        if (c.accepted) {
            EXPECT_EQ(c.line == 2 ? shared.recordSize : shared.iterations, c.value);
            EXPECT_EQ(Field(3 + c.line), Padded(std::to_string(c.value)));
            EXPECT_TRUE(FieldAll(3 + c.line, 15));
            EXPECT_EQ(parameter, c.next);
            EXPECT_EQ(CursorShown(), c.next >= 2);
        } else {
            EXPECT_EQ(shared.recordSize, 4096);
            EXPECT_EQ(shared.iterations, 1);
            EXPECT_EQ(parameter, c.line);
            EXPECT_EQ(mode, 2);
            EXPECT_EQ(static_cast<size_t>(ix), c.left.size());
            EXPECT_EQ(std::string(inbuff), c.left);
            EXPECT_EQ(Field(3 + c.line), Padded(c.left));
            EXPECT_TRUE(FieldAll(3 + c.line, 112));
            EXPECT_TRUE(CursorShown());
            EXPECT_EQ(HeadlessCursorRow(), 3 + c.line);
            EXPECT_EQ(HeadlessCursorColumn(), 58 + static_cast<int>(c.left.size()));
        }
    }
}

TEST_F(StationTest, ErasedOrOutOfRangeNumberKeepsTheOperatorOnTheLine) {
    struct Case {
        std::string typed, key;
    };
    const Case cases[] = {
        {"1\b", kUp}, {"1\b", kDown}, {"1\b", "\r"}, {"1\b", kF1}, {"5000", kF1}, {"0", kF1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.typed + c.key));
        Select(0);
        DisableCursor();
        Select(2);
        EXPECT_FALSE(Drive(c.typed + c.key + c.key).returned);
        EXPECT_EQ(parameter, 2);
        EXPECT_EQ(mode, 2);
        EXPECT_EQ(ReadSharedRecord(kSyncFileName).startTest, 0) << "F1 must not start";
        EXPECT_TRUE(CursorShown());
        // Only a number in range gets the operator away.
        EXPECT_FALSE(Drive(std::string(ix, '\b') + "64\r").returned);
        EXPECT_EQ(parameter, 3);
        EXPECT_EQ(ReadSharedRecord(kSyncFileName).recordSize, 64);
    }
}

// ---- editor: F1 ---------------------------------------------------------------

TEST_F(StationTest, F1WithNothingTypedStartsWithTheValuesShown) {
    // The line selected, and when in the second F1 comes: the request is
    // published in the second's second half.
    struct Case {
        uint16_t line;
        uint8_t hundredths;
        std::deque<uint32_t> waits;
    };
    const Case cases[] = {{0, 0, {500}}, {1, 49, {10}}, {2, 50, {}}, {3, 97, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SetShared([](SyncRecord& r) {
            r.startTest = 0;
            r.recordSize = 2048;
        });
        Select(c.line);
        // Two more stations joined since this one last looked.
        EditAsOtherStation(kSyncFileName, [](SyncRecord& r) {
            r.station = 3;
            r.maxStation = 3;
        });
        startPressedHere = false;
        startLearnedAt = DATETIME{};
        fakeHundredths = c.hundredths;
        sleepsAsked.clear();
        Outcome outcome = Drive(kF1);
        ASSERT_TRUE(outcome.returned);
        EXPECT_EQ(outcome.result, kEditorRun);
        EXPECT_EQ(sleepsAsked, c.waits);
        EXPECT_TRUE(startPressedHere);
        EXPECT_EQ(startLearnedAt.seconds, 10) << "the second in which the start was published";
        EXPECT_GE(startLearnedAt.hundredths, 50);
        SyncRecord shared = ReadSharedRecord(kSyncFileName);
        EXPECT_EQ(shared.startTest, 3);
        EXPECT_EQ(shared.station, 3);
        EXPECT_EQ(shared.maxStation, 3);
        EXPECT_EQ(shared.recordSize, 2048);
        EXPECT_EQ(Field(7), Padded("3"));  // redrawn from the shared record
        EXPECT_FALSE(CursorShown());
        EXPECT_EQ(parameter, c.line);
        EditAsOtherStation(kSyncFileName, [](SyncRecord& r) {
            r.station = 1;
            r.maxStation = 1;
        });
    }
    fakeHundredths = 0;
}

TEST_F(StationTest, F1StoresTheTypedNumberAndLaterDigitsAppendToIt) {
    Select(3);
    Outcome outcome = Drive("12" + kF1);
    ASSERT_TRUE(outcome.returned);
    EXPECT_EQ(outcome.result, kEditorRun);
    EXPECT_EQ(ReadSharedRecord(kSyncFileName).iterations, 12);
    EXPECT_EQ(ReadSharedRecord(kSyncFileName).startTest, 1);
    EXPECT_EQ(mode, 2);
    EXPECT_FALSE(CursorShown());
    // The run is over: the countdown is back at 0.
    DecrementStartCount();
    EXPECT_FALSE(Drive("3\r").returned);
    EXPECT_EQ(ReadSharedRecord(kSyncFileName).iterations, 123);
    EXPECT_EQ(parameter, 0);
}

// ---- editor: the group starts or quits while this station edits --------------

TEST_F(StationTest, StartElsewhereWhileTypingKeepsTheDigits) {
    Select(3);
    idleActions.push_back([] {
        EditAsOtherStation(kSyncFileName, [](SyncRecord& r) { r.iterations = 50; });
        Tick();  // a background refresh: the line being typed stays as typed
    });
    idleActions.push_back([] {
        EXPECT_EQ(Field(6), Padded("12"));
        EXPECT_EQ(syncRecord.iterations, 50);
        EditAsOtherStation(kSyncFileName, [](SyncRecord& r) { r.startTest = 1; });
        Tick();
    });
    Outcome outcome = Drive("12");
    ASSERT_TRUE(outcome.returned);
    EXPECT_EQ(outcome.result, kEditorRun);
    EXPECT_EQ(Field(6), Padded("50"));  // redrawn with the shared values
    EXPECT_TRUE(FieldAll(6, 112));
    EXPECT_TRUE(CursorShown());
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(ix, 2);
    EXPECT_EQ(std::string(inbuff), "12");
    EXPECT_EQ(ReadSharedRecord(kSyncFileName).iterations, 50);  // the typed digits were not stored

    DecrementStartCount();
    EXPECT_FALSE(Drive("3\r").returned);
    EXPECT_EQ(ReadSharedRecord(kSyncFileName).iterations, 123);
}

// ---- editor: leaving ----------------------------------------------------------

TEST_F(StationTest, EscAndAltF10LeaveWithoutExaminingTheField) {
    DecoderBind(kExtended27.c_str(), 27);
    struct Case {
        uint16_t line;
        std::string typed, key;
        bool testRunning;  // the shared record shows a test (behind this station's back)
        int16_t maxStation;
    };
    const Case cases[] = {
        {0, "", kEsc, false, 1},          {2, "0", kEsc, false, 1},
        {2, "512", kEsc, false, 1},       {3, "1", kExtended27, false, 1},
        {0, "", kAltF10, false, -1},      {2, "0", kAltF10, false, -1},
        {3, "50", kAltF10, false, -1},    {0, "", kAltF10, true, 1},
        {3, "7", kAltF10, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << " " << testing::PrintToString(c.typed + c.key)
                                        << (c.testRunning ? " during a test" : ""));
        SetShared([](SyncRecord& r) {
            r.maxStation = 1;
            r.startTest = 0;
            r.recordSize = 4096;
            r.iterations = 1;
        });
        ix = 0;
        inbuff[0] = '\0';
        Select(0);
        DisableCursor();
        Select(c.line);
        bool cursorBefore = CursorShown();
        EXPECT_FALSE(Drive(c.typed).returned);
        if (c.testRunning) EditAsOtherStation(kSyncFileName, [](SyncRecord& r) { r.startTest = 2; });
        ScribbleStations();

        Outcome outcome = Drive(c.key);
        ASSERT_TRUE(outcome.returned);
        EXPECT_EQ(outcome.result, kEditorLeave);
        SyncRecord shared = ReadSharedRecord(kSyncFileName);
        EXPECT_EQ(shared.maxStation, c.maxStation);
        EXPECT_EQ(shared.startTest, c.testRunning ? 2 : 0);
        EXPECT_EQ(shared.recordSize, 4096);
        EXPECT_EQ(shared.iterations, 1);
        EXPECT_FALSE(PanelRedrawn());
        EXPECT_EQ(CursorShown(), cursorBefore);
        EXPECT_EQ(static_cast<size_t>(ix), c.typed.size());
    }
}

TEST_F(StationTest, QuitByAnotherStationLeavesWhileTyping) {
    Select(2);
    idleActions.push_back([] {
        EditAsOtherStation(kSyncFileName, [](SyncRecord& r) { r.maxStation = -1; });
        Tick();
    });
    Outcome outcome = Drive("99");
    ASSERT_TRUE(outcome.returned);
    EXPECT_EQ(outcome.result, kEditorLeave);
    EXPECT_EQ(ReadSharedRecord(kSyncFileName).recordSize, 4096);
}

// ---- editor: every station's speed (F2) -------------------------------------

// Rows 9-19 from column 15, as text and as attribute letters ('.' 7, 'B' 15).
std::vector<std::string> ViewText() {
    std::vector<std::string> rows;
    for (int row = 9; row <= 19; ++row) {
        std::string text = HeadlessRow(row).substr(15);
        text.erase(text.find_last_not_of(' ') + 1);
        rows.push_back(text);
    }
    return rows;
}
std::vector<std::string> ViewAttributes() {
    std::vector<std::string> rows;
    for (int row = 9; row <= 19; ++row) {
        std::string letters;
        for (int column = 15; column < 80; ++column) letters += HeadlessAttr(row, column) == 15 ? 'B' : '.';
        letters.erase(letters.find_last_not_of('.') + 1);
        rows.push_back(letters);
    }
    return rows;
}
std::string Cells(int firstRow, int lastRow) {
    std::string cells;
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int column = 0; column < 80; ++column) {
            cells += static_cast<char>(HeadlessChar(row, column));
            cells += static_cast<char>(HeadlessAttr(row, column));
        }
    }
    return cells;
}

TEST_F(StationTest, F2ShowsEveryStationsLastSpeedSlowestFirstAndEscGoesBack) {
    // This station published 250.00 KB/s; stations 2 and 3 125.00 and
    // 625.00; station 4 has left and is not listed.
    PublishSpeed(25000);
    EditAsOtherStation(
        kSyncFileName,
        [](SyncRecord& r) {
            r.station = 3;
            r.maxStation = 4;
        },
        {{2, DataRecord{0xFF, 12500}}, {3, DataRecord{0xFF, 62500}}, {4, DataRecord{0, 99999}}});
    Tick();
    EXPECT_FALSE(Drive("").returned);  // the refresh takes in the new count
    PutText(12, 15, 7, "W O    4096    100      409600    2.00");
    PutText(16, 30, 7, "Test completed successfully");
    std::string under = Cells(9, 19);
    std::vector<uint8_t> file = FileBytes(kSyncFileName);
    Select(2);  // the view opens from a numeric line as well

    std::vector<std::string> text, attributes;
    std::string afterEsc, afterF2;
    bool cursorInView = false;
    idleActions.push_back([&] {
        text = ViewText();
        attributes = ViewAttributes();
        cursorInView = CursorShown();
        HeadlessFeedKeys(kEsc);
    });
    idleActions.push_back([&] {
        afterEsc = Cells(9, 19);
        HeadlessFeedKeys(kF2);
    });
    idleActions.push_back([&] { HeadlessFeedKeys(kF2); });
    idleActions.push_back([&] { afterF2 = Cells(9, 19); });
    EXPECT_FALSE(Drive(kF2).returned) << "neither Esc nor F2 may leave the editor";
    EXPECT_TRUE(idleActions.empty());

    const std::vector<std::string> expectedText = {
        "Speeds, slowest first  Aggregate 1000.00              Page 1 of 1",
        "Station       KB / Sec   Share",
        "      2         125.00    12.5 %  << slowest",
        "      1         250.00    25.0 %",
        "      3         625.00    62.5 %",
        "",
        "",
        "",
        "",
        "",
        "<PgUp> <PgDn> page      <F2> or <ESC> back to the parameters",
    };
    EXPECT_EQ(text, expectedText);
    const std::vector<std::string> expectedAttributes = {
        ".................................BBBBBBB",
        "",
        "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBB....BBBBBBBBBB",
        "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBB",
        "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBB",
        "", "", "", "", "", "",
    };
    EXPECT_EQ(attributes, expectedAttributes);
    EXPECT_TRUE(cursorInView) << "the numeric line keeps its cursor";
    // Esc and F2 each put back the cells under the view; nothing was written.
    EXPECT_EQ(afterEsc, under);
    EXPECT_EQ(afterF2, under);
    EXPECT_EQ(FileBytes(kSyncFileName), file);
    EXPECT_EQ(parameter, 2);
}

TEST_F(StationTest, F1AndAltF10InTheViewCloseItAndActAsAtThePanel) {
    struct Case {
        std::string key;
        int16_t result;
        bool started, allQuit;
    };
    const Case cases[] = {
        {kF1, kEditorRun, true, false},
        {kAltF10, kEditorLeave, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.key));
        SetShared([](SyncRecord& r) {
            r.startTest = 0;
            r.maxStation = 1;
        });
        Select(0);
        startPressedHere = false;
        std::string under = Cells(9, 19);
        std::string ruleInView;
        idleActions.push_back([&] {
            ruleInView = HeadlessRow(14).substr(0, 16);
            HeadlessFeedKeys(c.key);
        });
        Outcome outcome = Drive(kF2);
        ASSERT_TRUE(outcome.returned);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(Cells(9, 19), under) << "the view is closed first";
        EXPECT_EQ(startPressedHere, c.started);
        SyncRecord shared = ReadSharedRecord(kSyncFileName);
        EXPECT_EQ(shared.startTest != 0, c.started);
        EXPECT_EQ(shared.maxStation == -1, c.allQuit);
        // The rule between results and status ends at the vertical line of
        // column 13 while the view is open.
        EXPECT_EQ(ruleInView, HeadlessRow(14).substr(0, 14) + "  ");
    }
}

// ---- editor: the last runs with these parameters (F3) -------------------------

// Nine group runs with the panel's parameters in the results log, a run with
// others between them, and a partial one: newest first, eight a page, each
// against the previous run of its parameters; F3 goes back.
TEST_F(StationTest, F3ShowsTheLastRunsWithTheseParametersFromTheLog) {
    SetShared([](SyncRecord& r) {
        r.readWrite = 'W';
        r.overlaySequential = 'S';
        r.recordSize = 512;
        r.iterations = 100;
    });
    std::string log;
    for (int run = 0; run < 10; ++run) {
        for (int station = 1; station <= 2; ++station) {
            LogLine line;
            line.start = IsoSecond(1797885065 + run * 60);
            line.readWrite = 'W';
            line.overlaySequential = run == 4 ? 'O' : 'S';
            line.recordSize = 512;
            line.iterations = 100;
            line.host = "h";
            line.station = station;
            line.stations = 2;
            line.kbPerSec = 100.0 * (run + 1) + station;
            line.fileSystem = "nfs4";
            line.wallStartUs = (1797885065 + run * 60) * int64_t{1000000};
            line.wallEndUs = line.wallStartUs + 1000000;
            if (run != 7 || station == 1) log += EncodeLogLine(line);
        }
    }
    std::ofstream(kLogName) << log;
    std::string under = Cells(9, 19);

    std::vector<std::vector<std::string>> seen;
    idleActions.push_back([&] {
        seen.push_back(ViewText());
        HeadlessFeedKeys(kPageDown);
    });
    idleActions.push_back([&] {
        seen.push_back(ViewText());
        HeadlessFeedKeys(kF3);
    });
    idleActions.push_back([&] { seen.push_back({Cells(9, 19)}); });
    EXPECT_FALSE(Drive(kF3).returned);
    ASSERT_EQ(seen.size(), 3u);
    const std::vector<std::string> first = {
        "Last runs of W S 512 x 100                            Page 1 of 2",
        "Date (UTC)            Stations     KB / Sec     Change",
        "2026-12-21 20:40:05        2/2      2003.00    +11.1 %",
        "2026-12-21 20:39:05        2/2      1803.00   +125.1 %",
        "2026-12-21 20:38:05        1/2       801.00    -42.9 %",
        "2026-12-21 20:37:05        2/2      1403.00    +16.6 %",
        "2026-12-21 20:36:05        2/2      1203.00    +49.8 %",
        "2026-12-21 20:34:05        2/2       803.00    +33.2 %",
        "2026-12-21 20:33:05        2/2       603.00    +49.6 %",
        "2026-12-21 20:32:05        2/2       403.00    +98.5 %",
        "<PgUp> <PgDn> page      <F3> or <ESC> back to the parameters",
    };
    EXPECT_EQ(seen[0], first);
    EXPECT_EQ(seen[1][0].substr(seen[1][0].size() - 11), "Page 2 of 2");
    EXPECT_EQ(seen[1][2], "2026-12-21 20:31:05        2/2       203.00          -");
    EXPECT_EQ(seen[1][3], "");
    EXPECT_EQ(seen[2][0], under);
}

TEST_F(StationTest, F2ViewPagesAndGivesWayToAStart) {
    // 20 stations of speeds 20.00 down to 1.00 KB/s: station n has 21 - n.
    PublishSpeed(2000);
    std::vector<std::pair<int16_t, DataRecord>> records;
    for (int16_t n = 2; n <= 20; ++n) records.push_back({n, DataRecord{0xFF, (21 - n) * 100}});
    EditAsOtherStation(
        kSyncFileName,
        [](SyncRecord& r) {
            r.station = 20;
            r.maxStation = 20;
        },
        records);
    Tick();
    EXPECT_FALSE(Drive("").returned);
    std::string under = Cells(9, 19);

    struct Step {
        std::string key;  // the key that leads to the next step
        std::string pageText;
        std::string firstEntry, lastEntry;  // on row 11 and on the last row filled
        int lastRow;
    };
    const Step steps[] = {
        {kPageDown, "Page 1 of 3", "     20           1.00", "     13           8.00", 18},
        {kPageDown, "Page 2 of 3", "     12           9.00", "      5          16.00", 18},
        {kPageDown, "Page 3 of 3", "      4          17.00", "      1          20.00", 14},
        {kPageUp, "Page 3 of 3", "      4          17.00", "      1          20.00", 14},
        {kPageUp + kPageUp, "Page 2 of 3", "     12           9.00", "      5          16.00", 18},
        {"", "Page 1 of 3", "     20           1.00", "     13           8.00", 18},
    };
    std::vector<std::vector<std::string>> seen;
    for (const Step& step : steps) {
        idleActions.push_back([&seen, key = step.key] {
            seen.push_back(ViewText());
            HeadlessFeedKeys(key);
        });
    }
    // Then a test started elsewhere closes the view and runs.
    idleActions.push_back([] {
        EditAsOtherStation(kSyncFileName, [](SyncRecord& r) { r.startTest = 20; });
        Tick();
    });
    Outcome outcome = Drive(kF2);
    ASSERT_TRUE(outcome.returned);
    EXPECT_EQ(outcome.result, kEditorRun);
    EXPECT_EQ(Cells(9, 19), under);

    ASSERT_EQ(seen.size(), std::size(steps));
    for (size_t i = 0; i < seen.size(); ++i) {
        const Step& step = steps[i];
        const std::vector<std::string>& text = seen[i];
        SCOPED_TRACE(step.pageText + ", step " + std::to_string(i));
        EXPECT_EQ(text[0].substr(0, 41), "Speeds, slowest first  Aggregate 210.00  ");
        EXPECT_EQ(text[0].substr(text[0].size() - step.pageText.size()), step.pageText);
        EXPECT_EQ(text[2].substr(0, step.firstEntry.size()), step.firstEntry);
        EXPECT_EQ(text[step.lastRow - 9].substr(0, step.lastEntry.size()), step.lastEntry);
        for (int row = step.lastRow + 1; row <= 18; ++row) EXPECT_EQ(text[row - 9], "");
        EXPECT_EQ(text[2].find("<< slowest") != std::string::npos, step.pageText == "Page 1 of 3");
    }
}

}  // namespace
