// The key decoder, fed any byte stream split into reads in any way, with
// time passing between the reads, after binding a few sequences of any
// content (as a terminfo entry would add them).
//
// Input: one byte giving the number of extra bindings (0-3), each binding a
// length byte, that many bytes and a scan code; then reads, each a control
// byte (low four bits: length - 1; high four bits: the pause before it, from
// a table around the Esc wait) followed by its bytes.
//
// Every key that comes out must be one the editor can be given: a character
// below 0x80 (DEL and LF already turned into Backspace and Enter) or an
// extended key with a bound scan code (or its Alt form), never more keys
// than bytes. When no
// pause reaches the Esc wait, the split must not matter: the keys equal those
// of the same bytes fed one by one at one instant.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/Keyboard.h"
#include "platform/keys/KeyDecoder.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

const int64_t pauses[16] = {0, 0, 1, 5, 10, 20, kEscapeWaitMs - 1, kEscapeWaitMs, kEscapeWaitMs + 1,
                            100, 1000, 0, 2, 30, 45, 60000};

struct Read {
    int64_t pauseMs;
    std::vector<uint8_t> bytes;
};

struct Key {
    uint8_t chChar, chScan;
    bool operator==(const Key&) const = default;
};

struct Input {
    std::vector<std::vector<uint8_t>> sequences;  // extra bindings, as given
    std::vector<uint8_t> scans;
    std::vector<Read> reads;
};

Input Parse(const uint8_t* data, size_t size) {
    Input input;
    size_t at = 0;
    size_t bindings = size > 0 ? data[at++] % 4 : 0;
    for (size_t i = 0; i < bindings && at < size; ++i) {
        size_t length = data[at++] % 20;
        std::vector<uint8_t> sequence(data + at, data + std::min(size, at + length));
        at += sequence.size();
        input.scans.push_back(at < size ? data[at++] : 0);
        input.sequences.push_back(sequence);
    }
    while (at < size) {
        uint8_t control = data[at++];
        Read read{pauses[control >> 4], {}};
        size_t length = (control & 15u) + 1;
        read.bytes.assign(data + at, data + std::min(size, at + length));
        at += read.bytes.size();
        input.reads.push_back(read);
    }
    return input;
}

// A fresh decoder with the input's extra bindings.
void Bind(const Input& input) {
    DecoderReset();
    for (size_t i = 0; i < input.sequences.size(); ++i) {
        std::string sequence(input.sequences[i].begin(), input.sequences[i].end());
        DecoderBind(sequence.c_str(), input.scans[i]);  // stops at a NUL, as a C string does
    }
}

void TakeAll(std::vector<Key>& keys) {
    PcKey key;
    while (DecoderTake(&key)) keys.push_back(Key{key.chChar, key.chScan});
}

void CheckKey(const Key& key, const Input& input) {
    if (key.chChar != 0) {
        FUZZ_CHECK(key.chScan == 0);
        FUZZ_CHECK(key.chChar < 0x80);
        FUZZ_CHECK(key.chChar != 0x7f && key.chChar != '\n');  // come as Backspace and Enter
        return;
    }
    FUZZ_CHECK(key.chScan != 0);
    // The scan code of a binding (a built-in one or one of the input's), its
    // PC Alt form (Esc in front of a whole sequence), or Ctrl-@'s.
    bool known = false;
    for (uint8_t scan : input.scans) known = known || scan == key.chScan;
    static const uint8_t builtIns[] = {
        kScanCtrlAt, ScanF(1), ScanF(2), ScanF(3), ScanF(4), ScanF(5), ScanF(6), ScanF(7), ScanF(8), ScanF(9),
        ScanF(10), ScanAltF(1), ScanAltF(2), ScanAltF(3), ScanAltF(4), ScanAltF(5), ScanAltF(6), ScanAltF(7),
        ScanAltF(8), ScanAltF(9), ScanAltF(10), kScanHome, kScanUp, kScanPageUp, kScanLeft, kScanRight, kScanEnd,
        kScanDown, kScanPageDown, kScanInsert, kScanDelete,
        // Alt with Home, Up, PgUp, Left, Right, End, Down, PgDn, Ins and Del
        151, 152, 153, 155, 157, 159, 160, 161, 162, 163};
    for (uint8_t scan : builtIns) known = known || scan == key.chScan;
    FUZZ_CHECK(known);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input = Parse(data, size);

    Bind(input);
    std::vector<Key> split;
    int64_t now = 1000;
    size_t byteCount = 0;
    bool pausesBelowEscWait = true;
    for (const Read& read : input.reads) {
        now += read.pauseMs;
        if (read.pauseMs >= kEscapeWaitMs) pausesBelowEscWait = false;
        // A read's bytes arrive together; the keyboard lets time pass and
        // takes the keys after each read.
        for (uint8_t byte : read.bytes) DecoderFeed(byte, now);
        DecoderTick(now);
        TakeAll(split);
        byteCount += read.bytes.size();
    }
    DecoderTick(now + kEscapeWaitMs);
    TakeAll(split);
    FUZZ_CHECK(!DecoderPending());
    FUZZ_CHECK(split.size() <= byteCount);
    for (const Key& key : split) CheckKey(key, input);

    if (pausesBelowEscWait) {
        Bind(input);
        std::vector<Key> whole;
        for (const Read& read : input.reads) {
            for (uint8_t byte : read.bytes) {
                DecoderFeed(byte, 1000);
                TakeAll(whole);
            }
        }
        DecoderTick(1000 + kEscapeWaitMs);
        TakeAll(whole);
        FUZZ_CHECK(whole == split);
    }
    return 0;
}
