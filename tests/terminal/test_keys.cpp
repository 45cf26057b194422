// Key decoding: the bytes terminals send for the program's keys become the
// PC codes the editor dispatches on, under the built-in spellings and under
// the spellings of real terminfo entries bound by the terminal backend.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Keyboard.h"
#include "platform/keys/KeyDecoder.h"
#include "platform/posix/PosixClock.h"
#include "platform/terminal/TerminalKeys.h"

// After everything else: term.h defines many short macros.
#include <curses.h>
#include <term.h>

namespace {

struct Key {
    int chChar;
    int chScan;
    bool operator==(const Key&) const = default;
};

Key Char(int code) { return Key{code, 0}; }
Key Ext(int scan) { return Key{0, scan}; }

std::string Show(const std::vector<Key>& keys) {
    std::string text = "{";
    for (const Key& key : keys) {
        if (text.size() > 1) text += ", ";
        text += key.chChar == 0 ? "ext " + std::to_string(key.chScan) : "char " + std::to_string(key.chChar);
    }
    return text + "}";
}

std::string Bytes(const std::string& bytes) {
    std::string text;
    for (unsigned char byte : bytes) {
        if (byte == 0x1b) {
            text += "ESC ";
        } else if (byte < 0x20 || byte >= 0x7f) {
            text += "\\x" + std::to_string(byte) + " ";
        } else {
            text += static_cast<char>(byte);
        }
    }
    return text;
}

int64_t now = 1000;  // the decoder's clock, moved on by the tests

std::vector<Key> TakeAll() {
    std::vector<Key> keys;
    PcKey key;
    while (DecoderTake(&key)) keys.push_back(Key{key.chChar, key.chScan});
    return keys;
}

// Feeds the bytes `gapMs` apart, lets the Esc wait run out, and returns
// every key decoded.
std::vector<Key> Decode(const std::string& bytes, int64_t gapMs = 0) {
    for (unsigned char byte : bytes) {
        DecoderFeed(byte, now);
        now += gapMs;
    }
    now += kEscapeWaitMs;
    DecoderTick(now);
    now += 1000;
    return TakeAll();
}

// The PC codes of Alt with each extended key the program knows: Alt-F1 to
// Alt-F10, and Alt with the grey keys of the enhanced keyboard. An Alt form
// is its own Alt form.
int AltForm(int scan) {
    static const int pairs[][2] = {
        {59, 104}, {60, 105}, {61, 106}, {62, 107}, {63, 108}, {64, 109}, {65, 110},
        {66, 111}, {67, 112}, {68, 113}, {71, 151}, {72, 152}, {73, 153}, {75, 155},
        {77, 157}, {79, 159}, {80, 160}, {81, 161}, {82, 162}, {83, 163},
    };
    for (const auto& pair : pairs) {
        if (pair[0] == scan) return pair[1];
    }
    return scan;
}

class KeyDecoder : public ::testing::Test {
protected:
    void SetUp() override { DecoderReset(); }
};

struct Case {
    const char* what;
    std::string bytes;
    std::vector<Key> expected;
};

TEST_F(KeyDecoder, BuiltInSpellingsBecomePcKeys) {
    const Case cases[] = {
        {"F1 as SS3", "\x1bOP", {Ext(59)}},
        {"F1 vt220 style", "\x1b[11~", {Ext(59)}},
        {"F1 linux console", "\x1b[[A", {Ext(59)}},
        {"F2", "\x1bOQ", {Ext(60)}},
        {"F3", "\x1bOR", {Ext(61)}},
        {"F4", "\x1bOS", {Ext(62)}},
        {"F5", "\x1b[15~", {Ext(63)}},
        {"F5 linux console", "\x1b[[E", {Ext(63)}},
        {"F6", "\x1b[17~", {Ext(64)}},
        {"F7", "\x1b[18~", {Ext(65)}},
        {"F8", "\x1b[19~", {Ext(66)}},
        {"F9", "\x1b[20~", {Ext(67)}},
        {"F10", "\x1b[21~", {Ext(68)}},
        {"Alt-F10", "\x1b[21;3~", {Ext(113)}},
        {"Up", "\x1b[A", {Ext(72)}},
        {"Up, application mode", "\x1bOA", {Ext(72)}},
        {"Down", "\x1b[B", {Ext(80)}},
        {"Down, application mode", "\x1bOB", {Ext(80)}},
        {"Right", "\x1b[C", {Ext(77)}},
        {"Left", "\x1b[D", {Ext(75)}},
        {"Left, application mode", "\x1bOD", {Ext(75)}},
        {"Home", "\x1b[H", {Ext(71)}},
        {"Home, application mode", "\x1bOH", {Ext(71)}},
        {"Home vt220 style", "\x1b[1~", {Ext(71)}},
        {"End", "\x1b[F", {Ext(79)}},
        {"End vt220 style", "\x1b[4~", {Ext(79)}},
        {"PgUp", "\x1b[5~", {Ext(73)}},
        {"PgDn", "\x1b[6~", {Ext(81)}},
        {"Ins", "\x1b[2~", {Ext(82)}},
        {"Del", "\x1b[3~", {Ext(83)}},
        {"Backspace as ^H", "\x08", {Char(8)}},
        {"Backspace as DEL", "\x7f", {Char(8)}},
        {"Enter as CR", "\r", {Char(13)}},
        {"Enter as LF", "\n", {Char(13)}},
        {"plain characters", "rW5 ", {Char('r'), Char('W'), Char('5'), Char(' ')}},
        {"Ctrl-C is a character in raw mode", "\x03", {Char(3)}},
        {"Ctrl-@ (NUL) as a PC gives it", std::string(1, '\0'), {Ext(3)}},
        {"Esc alone", "\x1b", {Char(27)}},
        {"Esc Esc", "\x1b\x1b", {Char(27), Char(27)}},
        {"keys back to back", "a\x1bOP\x1b[Bb", {Char('a'), Ext(59), Ext(80), Char('b')}},
        {"unknown CSI key dropped whole", "\x1b[99~x", {Char('x')}},
        {"Ctrl-Up dropped whole", "\x1b[1;5Ay", {Char('y')}},
        {"terminal report dropped whole", "\x1b[?1;2cz", {Char('z')}},
        {"unknown SS3 key dropped whole", "\x1bOZq", {Char('q')}},
        {"unknown linux console key dropped whole", "\x1b[[Zq", {Char('q')}},
        {"Alt+letter dropped whole", "\x1bxq", {Char('q')}},
        {"unfinished sequence ended by Esc", "\x1b[1;\x1b", {Char(27)}},
        {"non-ASCII bytes dropped", "\xc3\xa9q", {Char('q')}},
        {"Alt-Up", "\x1b[1;3A", {Ext(152)}},
        {"Alt-Down", "\x1b[1;3B", {Ext(160)}},
        {"Alt-Home", "\x1b[1;3H", {Ext(151)}},
        {"Alt-PgDn", "\x1b[6;3~", {Ext(161)}},
        {"rxvt shifted key dropped whole", "\x1b[3$q", {Char('q')}},
        // Esc in front of a whole sequence is Alt (rxvt-unicode, and tmux and
        // screen passing its bytes on); Esc Esc on its own stays two Escs.
        {"Alt-F10 as rxvt-unicode sends it", "\x1b\x1b[21~", {Ext(113)}},
        {"Alt-F1 as rxvt-unicode sends it", "\x1b\x1b[11~", {Ext(104)}},
        {"Esc before Alt-F10", "\x1b\x1b[21;3~", {Ext(113)}},
        {"Esc Esc Esc", "\x1b\x1b\x1b", {Char(27), Char(27), Char(27)}},
        {"Esc, then Esc before F1", "\x1b\x1b\x1bOP", {Char(27), Ext(104)}},
        {"Esc before Alt+letter", "\x1b\x1bxq", {Char(27), Char('q')}},
        {"Esc before an unknown key", "\x1b\x1b[99~x", {Char('x')}},
        {"Esc before a key, then a character", "\x1b\x1bOBa", {Ext(160), Char('a')}},
        {"unfinished sequence after Esc ended by Esc", "\x1b\x1b[2\x1b", {Char(27)}},
    };
    for (const Case& c : cases) {
        std::vector<Key> keys = Decode(c.bytes);
        EXPECT_EQ(keys, c.expected) << c.what << ": " << Bytes(c.bytes) << " gave " << Show(keys);
        EXPECT_FALSE(DecoderPending()) << c.what;
    }
    // Every extended key of the table with Esc in front: its Alt form.
    for (const Case& c : cases) {
        if (c.bytes[0] != 0x1b || c.bytes[1] == 0x1b || c.expected.size() != 1 || c.expected[0].chChar != 0) continue;
        std::vector<Key> keys = Decode("\x1b" + c.bytes);
        EXPECT_EQ(keys, std::vector<Key>{Ext(AltForm(c.expected[0].chScan))})
            << "Esc + " << c.what << ": " << Bytes("\x1b" + c.bytes) << " gave " << Show(keys);
    }
}

TEST_F(KeyDecoder, EscWaitsBeforeStandingAlone) {
    DecoderFeed(0x1b, now);
    DecoderTick(now + kEscapeWaitMs - 1);
    EXPECT_TRUE(TakeAll().empty()) << "Esc must wait for a sequence to follow";
    EXPECT_TRUE(DecoderPending());
    DecoderTick(now + kEscapeWaitMs);
    EXPECT_EQ(TakeAll(), std::vector<Key>{Char(27)});
    now += 1000;

    // A sequence whose bytes trickle in, each within the wait, stays whole.
    EXPECT_EQ(Decode("\x1b[21;3~", kEscapeWaitMs - 10), std::vector<Key>{Ext(113)});

    // Bytes that come after the wait has run out are typed characters.
    EXPECT_EQ(Decode("\x1b[A", kEscapeWaitMs + 10), (std::vector<Key>{Char(27), Char('['), Char('A')}));

    // Esc, then a key once the wait has run out: Esc and that key, not Alt.
    EXPECT_EQ(Decode("\x1b\x1bOP", kEscapeWaitMs + 10), (std::vector<Key>{Char(27), Char(27), Char('O'), Char('P')}));
    DecoderFeed(0x1b, now);
    DecoderTick(now + kEscapeWaitMs);
    for (unsigned char byte : std::string("\x1bOP")) DecoderFeed(byte, now + kEscapeWaitMs + 1);
    EXPECT_EQ(TakeAll(), (std::vector<Key>{Char(27), Ext(59)}));
    now += 1000;

    // Esc Esc waits as one Esc does, then stands as two.
    DecoderFeed(0x1b, now);
    DecoderFeed(0x1b, now + 10);
    DecoderTick(now + 10 + kEscapeWaitMs - 1);
    EXPECT_TRUE(TakeAll().empty());
    DecoderTick(now + 10 + kEscapeWaitMs);
    EXPECT_EQ(TakeAll(), (std::vector<Key>{Char(27), Char(27)}));
    now += 1000;
}

// The keyboard services over the decoder, as the editor and the wait for the
// other stations use them (no terminal is active, so only fed bytes count).
void Feed(const std::string& bytes) {
    for (unsigned char byte : bytes) DecoderFeed(byte, MonotonicMs());
}

TEST_F(KeyDecoder, KeyReadDeliversAnExtendedKeyAsTwoCodes) {
    EXPECT_EQ(KeyReady(), 0);
    Feed("\x1bOPa");
    EXPECT_EQ(KeyReady(), 1);
    EXPECT_EQ(KeyReady(), 1) << "the key test must not consume";
    EXPECT_EQ(KeyRead(), 0);
    EXPECT_EQ(KeyReady(), 1) << "the scan code is still to come";
    EXPECT_EQ(KeyRead(), 59);
    EXPECT_EQ(KeyRead(), 'a');
    EXPECT_EQ(KeyReady(), 0);

    // A lone Esc read at the very moment of the test is decoded by the test,
    // not left undecided for a later reader; an unfinished sequence of no
    // key holds the test only for the Esc wait.
    Feed("\x1b");
    EXPECT_EQ(KeyReady(), 1) << "a lone Esc typed before the test";
    EXPECT_EQ(KeyRead(), 27);
    Feed("\x1b[99");
    EXPECT_EQ(KeyReady(), 0);
    EXPECT_FALSE(DecoderPending());
}

TEST_F(KeyDecoder, KbdCharInMarksOnlyCompleteKeys) {
    KBDKEYINFO info{};
    KbdCharIn(&info, kKbdNoWait, 0);
    EXPECT_EQ(info.fbStatus & kKeyComplete, 0) << "no key typed";
    Feed("\x1b[21;3~\x7f");
    KbdCharIn(&info, kKbdNoWait, 0);
    EXPECT_NE(info.fbStatus & kKeyComplete, 0);
    EXPECT_EQ(info.chChar, 0);
    EXPECT_EQ(info.chScan, 113);
    KbdCharIn(&info, kKbdNoWait, 0);
    EXPECT_NE(info.fbStatus & kKeyComplete, 0);
    EXPECT_EQ(info.chChar, 8);

    // A lone Esc is a key only once the wait has run out.
    int64_t typed = MonotonicMs();
    Feed("\x1b");
    KbdCharIn(&info, kKbdNoWait, 0);
    if (MonotonicMs() - typed < kEscapeWaitMs) {
        EXPECT_EQ(info.fbStatus & kKeyComplete, 0) << "Esc delivered before the wait ran out";
    }
    int64_t deadline = MonotonicMs() + 5000;
    while (KeyReady() == 0 && MonotonicMs() < deadline) PosixSleep(1);
    KbdCharIn(&info, kKbdNoWait, 0);
    EXPECT_NE(info.fbStatus & kKeyComplete, 0);
    EXPECT_EQ(info.chChar, 27);
}

// The program's keys, as terminfo names them.
struct Capability {
    const char* name;
    int scan;
};

const Capability knownKeys[] = {
    {"kf1", 59},   {"kf2", 60},   {"kf3", 61},   {"kf4", 62},   {"kf5", 63},
    {"kf6", 64},   {"kf7", 65},   {"kf8", 66},   {"kf9", 67},   {"kf10", 68},
    {"kcuu1", 72}, {"kcud1", 80}, {"kcub1", 75}, {"kcuf1", 77}, {"khome", 71},
    {"kend", 79},  {"kpp", 73},   {"knp", 81},   {"kich1", 82}, {"kdch1", 83},
};

// Alt-F1 to Alt-F10, where an entry names them.
const Capability altFunctionKeys[] = {
    {"kf49", 104}, {"kf50", 105}, {"kf51", 106}, {"kf52", 107}, {"kf53", 108},
    {"kf54", 109}, {"kf55", 110}, {"kf56", 111}, {"kf57", 112}, {"kf58", 113},
};

// Keys the program has no use for: shifted and control function keys, back
// tab, shifted cursor keys, keypad keys.
const char* const unknownKeys[] = {
    "kf11", "kf12", "kf13", "kf14", "kf15", "kf16", "kf20", "kf22", "kf24", "kf25",
    "kf26", "kf30", "kf37", "kf40", "kf48", "kf59", "kf60", "kf63", "kcbt", "kri",
    "kind", "kLFT", "kRIT", "kHOM", "kEND", "kDC",  "kIC",  "kNXT", "kPRV", "kb2",
};

const char* Defined(const char* name) {
    char* sequence = tigetstr(const_cast<char*>(name));
    if (sequence == nullptr || sequence == reinterpret_cast<char*>(-1)) return nullptr;
    return sequence;
}

class TerminfoEntry : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        devNull = open("/dev/null", O_RDWR);
        ASSERT_GE(devNull, 0);
        int status = 0;
        ASSERT_EQ(setupterm(const_cast<char*>(GetParam()), devNull, &status), OK)
            << "terminfo entry " << GetParam() << " not installed (ncurses-base)";
        DecoderReset();
        TerminalBindKeys();
    }
    void TearDown() override {
        if (cur_term != nullptr) del_curterm(cur_term);
        if (devNull >= 0) close(devNull);
    }
    int devNull = -1;
};

TEST_P(TerminfoEntry, DecodesTheEntrysOwnKeyStrings) {
    for (const Capability& capability : knownKeys) {
        const char* sequence = Defined(capability.name);
        ASSERT_NE(sequence, nullptr) << GetParam() << " lacks " << capability.name;
        std::vector<Key> keys = Decode(sequence);
        EXPECT_EQ(keys, std::vector<Key>{Ext(capability.scan)})
            << GetParam() << " " << capability.name << " = " << Bytes(sequence) << " gave " << Show(keys);
    }
    for (const Capability& capability : altFunctionKeys) {
        const char* sequence = Defined(capability.name);
        if (sequence == nullptr) continue;
        std::vector<Key> keys = Decode(sequence);
        EXPECT_EQ(keys, std::vector<Key>{Ext(capability.scan)})
            << GetParam() << " " << capability.name << " = " << Bytes(sequence) << " gave " << Show(keys);
    }
    // Esc in front of each: its Alt form (rxvt-unicode's Alt, and what tmux
    // and screen pass on from it).
    for (const Capability& capability : knownKeys) {
        std::string sequence = std::string("\x1b") + Defined(capability.name);
        std::vector<Key> keys = Decode(sequence);
        EXPECT_EQ(keys, std::vector<Key>{Ext(AltForm(capability.scan))})
            << GetParam() << " Esc + " << capability.name << " = " << Bytes(sequence) << " gave " << Show(keys);
    }
    for (const Capability& capability : altFunctionKeys) {
        const char* named = Defined(capability.name);
        if (named == nullptr) continue;
        std::string sequence = std::string("\x1b") + named;
        EXPECT_EQ(Decode(sequence), std::vector<Key>{Ext(capability.scan)})
            << GetParam() << " Esc + " << capability.name << " = " << Bytes(sequence);
    }
    const char* backspace = Defined("kbs");
    ASSERT_NE(backspace, nullptr);
    EXPECT_EQ(Decode(backspace), std::vector<Key>{Char(8)}) << GetParam() << " kbs = " << Bytes(backspace);
}

TEST_P(TerminfoEntry, AltF10DecodesWhetherOrNotTheEntryNamesIt) {
    // tmux sends this for M-F10 whatever TERM the pane has.
    EXPECT_EQ(Decode("\x1b[21;3~"), std::vector<Key>{Ext(113)}) << GetParam();
    bool named = Defined("kf58") != nullptr;
    bool expectNamed = std::string(GetParam()) == "xterm" || std::string(GetParam()) == "tmux";
    // rxvt-unicode names no Alt keys: it sends Esc and then the key.
    EXPECT_EQ(Decode("\x1b" + std::string(Defined("kf10"))), std::vector<Key>{Ext(113)}) << GetParam();
    EXPECT_EQ(named, expectNamed) << GetParam() << ": kf58 presence differs from what the backend assumes";
}

TEST_P(TerminfoEntry, KeysOfNoUseAreDroppedWhole) {
    int checked = 0;
    for (const char* name : unknownKeys) {
        const char* sequence = Defined(name);
        if (sequence == nullptr || sequence[0] != 0x1b) continue;
        ++checked;
        std::vector<Key> keys = Decode(std::string(sequence) + "q");
        EXPECT_EQ(keys, std::vector<Key>{Char('q')})
            << GetParam() << " " << name << " = " << Bytes(sequence) << " gave " << Show(keys);
        // Esc in front makes Alt of a sequence, not of an Alt+character key
        // (the linux console's back tab is ESC TAB).
        if (sequence[1] != '[' && sequence[1] != 'O') continue;
        keys = Decode("\x1b" + std::string(sequence) + "q");
        EXPECT_EQ(keys, std::vector<Key>{Char('q')})
            << GetParam() << " Esc + " << name << " = " << Bytes(sequence) << " gave " << Show(keys);
    }
    EXPECT_GT(checked, 0) << GetParam() << " defines none of the keys of no use";
}

INSTANTIATE_TEST_SUITE_P(Entries, TerminfoEntry, ::testing::Values("xterm", "tmux", "screen", "linux", "rxvt-unicode"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name) c = c == '-' ? '_' : c;
                             return name;
                         });

}  // namespace
