// Escape sequences are matched against a table of bindings: the common
// spellings of xterm, tmux, screen and the linux console built in, plus what
// the terminal's own terminfo entry adds. A sequence that matches no binding
// is dropped whole once it is complete (a CSI sequence at its final byte,
// SS3 after one more byte, Alt+character after that character), so none of
// its bytes ever arrive as typed characters.
//
// Esc followed at once by a whole key sequence is Alt with that key, as
// rxvt-unicode sends Alt-F10 (ESC ESC [ 2 1 ~) and GNU screen and tmux pass
// it on: the key then comes as its PC Alt form. Esc Esc with nothing after
// it within the Esc wait is two Escs.
#include "platform/keys/KeyDecoder.h"

#include <cstring>

#include "platform/Keyboard.h"

namespace {

constexpr size_t kMaxSequence = 16;
constexpr size_t kMaxBindings = 160;
constexpr size_t kQueueSize = 64;

struct Binding {
    char sequence[kMaxSequence + 1];
    uint8_t length;
    uint8_t scan;
};

struct BuiltIn {
    const char* sequence;
    uint8_t scan;
};

const BuiltIn builtIns[] = {
    // F1-F4: SS3 (xterm, tmux, screen), vt220 style, linux console
    {"\x1bOP", ScanF(1)}, {"\x1bOQ", ScanF(2)}, {"\x1bOR", ScanF(3)}, {"\x1bOS", ScanF(4)},
    {"\x1b[11~", ScanF(1)}, {"\x1b[12~", ScanF(2)}, {"\x1b[13~", ScanF(3)}, {"\x1b[14~", ScanF(4)},
    {"\x1b[[A", ScanF(1)}, {"\x1b[[B", ScanF(2)}, {"\x1b[[C", ScanF(3)}, {"\x1b[[D", ScanF(4)}, {"\x1b[[E", ScanF(5)},
    {"\x1b[15~", ScanF(5)}, {"\x1b[17~", ScanF(6)}, {"\x1b[18~", ScanF(7)}, {"\x1b[19~", ScanF(8)},
    {"\x1b[20~", ScanF(9)}, {"\x1b[21~", ScanF(10)},
    // Alt-F1 to Alt-F10 as xterm and tmux send them
    {"\x1b[1;3P", ScanAltF(1)}, {"\x1b[1;3Q", ScanAltF(2)}, {"\x1b[1;3R", ScanAltF(3)}, {"\x1b[1;3S", ScanAltF(4)},
    {"\x1b[15;3~", ScanAltF(5)}, {"\x1b[17;3~", ScanAltF(6)}, {"\x1b[18;3~", ScanAltF(7)}, {"\x1b[19;3~", ScanAltF(8)},
    {"\x1b[20;3~", ScanAltF(9)}, {"\x1b[21;3~", ScanAltF(10)},
    // cursor keys, normal and application mode
    {"\x1b[A", kScanUp}, {"\x1b[B", kScanDown}, {"\x1b[C", kScanRight}, {"\x1b[D", kScanLeft},
    {"\x1bOA", kScanUp}, {"\x1bOB", kScanDown}, {"\x1bOC", kScanRight}, {"\x1bOD", kScanLeft},
    {"\x1b[H", kScanHome}, {"\x1b[F", kScanEnd}, {"\x1bOH", kScanHome}, {"\x1bOF", kScanEnd},
    {"\x1b[1~", kScanHome}, {"\x1b[4~", kScanEnd}, {"\x1b[7~", kScanHome}, {"\x1b[8~", kScanEnd},
    {"\x1b[2~", kScanInsert}, {"\x1b[3~", kScanDelete}, {"\x1b[5~", kScanPageUp}, {"\x1b[6~", kScanPageDown},
    // Alt with the cursor keys as xterm and tmux send them
    {"\x1b[1;3A", 152}, {"\x1b[1;3B", 160}, {"\x1b[1;3C", 157}, {"\x1b[1;3D", 155},
    {"\x1b[1;3H", 151}, {"\x1b[1;3F", 159}, {"\x1b[2;3~", 162}, {"\x1b[3;3~", 163},
    {"\x1b[5;3~", 153}, {"\x1b[6;3~", 161},
};

// The PC's Alt form of each key the decoder knows: Alt-F1 to Alt-F10, and
// Alt with the grey cursor keys of the enhanced keyboard.
struct AltForm {
    uint8_t scan;
    uint8_t altScan;
};

const AltForm altForms[] = {
    {ScanF(1), ScanAltF(1)}, {ScanF(2), ScanAltF(2)}, {ScanF(3), ScanAltF(3)}, {ScanF(4), ScanAltF(4)},
    {ScanF(5), ScanAltF(5)}, {ScanF(6), ScanAltF(6)}, {ScanF(7), ScanAltF(7)}, {ScanF(8), ScanAltF(8)},
    {ScanF(9), ScanAltF(9)}, {ScanF(10), ScanAltF(10)},
    {kScanHome, 151}, {kScanUp, 152}, {kScanPageUp, 153}, {kScanLeft, 155}, {kScanRight, 157},
    {kScanEnd, 159}, {kScanDown, 160}, {kScanPageDown, 161}, {kScanInsert, 162}, {kScanDelete, 163},
};

// The Alt form of a key; a key that has none, or already is one, stays.
uint8_t WithAlt(uint8_t scan) {
    for (const AltForm& form : altForms) {
        if (form.scan == scan) return form.altScan;
    }
    return scan;
}

Binding bindings[kMaxBindings];
size_t bindingCount = 0;

// The bytes of the key being received; with an Alt prefix, an Esc in front
// of a whole sequence.
uint8_t pending[kMaxSequence + 1];
size_t pendingLength = 0;
int64_t pendingSince = 0;

PcKey queue[kQueueSize];
size_t queueHead = 0, queueCount = 0;

void Push(uint8_t chChar, uint8_t chScan) {
    if (queueCount == kQueueSize) return;  // keys beyond a full queue are lost, as on a PC
    queue[(queueHead + queueCount) % kQueueSize] = PcKey{chChar, chScan};
    ++queueCount;
}

void AddBinding(const char* sequence, uint8_t scan) {
    size_t length = std::strlen(sequence);
    if (length < 2 || length > kMaxSequence || static_cast<uint8_t>(sequence[0]) != kKeyEsc) return;
    for (size_t i = 0; i < bindingCount; ++i) {
        if (bindings[i].length == length && std::memcmp(bindings[i].sequence, sequence, length) == 0) {
            bindings[i].scan = scan;
            return;
        }
    }
    if (bindingCount == kMaxBindings) return;
    Binding& binding = bindings[bindingCount++];
    std::memcpy(binding.sequence, sequence, length);
    binding.sequence[length] = '\0';
    binding.length = static_cast<uint8_t>(length);
    binding.scan = scan;
}

bool IsPrefixOfBinding(const uint8_t* sequence, size_t length) {
    for (size_t i = 0; i < bindingCount; ++i) {
        if (bindings[i].length > length && std::memcmp(bindings[i].sequence, sequence, length) == 0) return true;
    }
    return false;
}

// True when the bytes form a whole sequence of the standard shapes.
bool IsCompleteSequence(const uint8_t* sequence, size_t length) {
    if (length < 2) return false;
    uint8_t second = sequence[1];
    if (second == '[') {
        if (length < 3) return false;
        uint8_t last = sequence[length - 1];
        // linux console F keys: ESC [ [ letter
        if (length == 3 && last == '[') return false;
        if (length == 4 && sequence[2] == '[') return true;
        // rxvt ends its shifted keys with '$' (ESC [ 3 $ is Shift-Del).
        return (last >= 0x40 && last <= 0x7e) || last == '$';
    }
    if (second == 'O') return length >= 3;
    return true;  // Alt + character
}

// True while the waiting bytes are Esc Esc: a second Esc or an Alt prefix,
// as the next byte will tell.
bool EscEsc() { return pendingLength == 2 && pending[1] == kKeyEsc; }

bool AltPrefixed() { return pendingLength > 2 && pending[1] == kKeyEsc; }

void Resolve() {
    bool alt = AltPrefixed();
    const uint8_t* sequence = alt ? pending + 1 : pending;
    size_t length = alt ? pendingLength - 1 : pendingLength;
    uint8_t scan = DecoderLookup(reinterpret_cast<const char*>(sequence), length);
    if (scan != 0) {
        Push(0, alt ? WithAlt(scan) : scan);
        pendingLength = 0;
        return;
    }
    if (IsPrefixOfBinding(sequence, length)) return;
    if (IsCompleteSequence(sequence, length) || length == kMaxSequence) pendingLength = 0;
}

void FeedPlain(uint8_t byte) {
    if (byte >= 0x80) return;  // no key of this program comes as a non-ASCII character
    // Ctrl-@ (Ctrl-Space) sends NUL; a PC gives that key as code 0 with its
    // scan code. Character code 0 with no scan code would be no key at all.
    if (byte == 0) {
        Push(kKeyExtended, kScanCtrlAt);
        return;
    }
    if (byte == 0x7f) byte = kKeyBackspace;
    if (byte == '\n') byte = kKeyEnter;
    Push(byte, 0);
}

}  // namespace

void DecoderReset() {
    bindingCount = 0;
    for (const BuiltIn& builtIn : builtIns) AddBinding(builtIn.sequence, builtIn.scan);
    pendingLength = 0;
    queueHead = queueCount = 0;
}

void DecoderBind(const char* sequence, uint8_t scan) {
    if (bindingCount == 0) DecoderReset();
    AddBinding(sequence, scan);
}

uint8_t DecoderLookup(const char* sequence, size_t length) {
    if (bindingCount == 0) DecoderReset();
    for (size_t i = 0; i < bindingCount; ++i) {
        if (bindings[i].length == length && std::memcmp(bindings[i].sequence, sequence, length) == 0) {
            return bindings[i].scan;
        }
    }
    return 0;
}

void DecoderFeed(uint8_t byte, int64_t nowMs) {
    if (bindingCount == 0) DecoderReset();
    DecoderTick(nowMs);
    pendingSince = nowMs;
    if (pendingLength == 0) {
        if (byte == kKeyEsc) {
            pending[pendingLength++] = byte;
        } else {
            FeedPlain(byte);
        }
        return;
    }
    if (EscEsc()) {
        if (byte == '[' || byte == 'O') {
            pending[pendingLength++] = byte;
            return;
        }
        // No sequence follows: the first Esc stands alone, the second
        // starts afresh.
        Push(kKeyEsc, 0);
        pendingLength = 1;
        if (byte == kKeyEsc) {
            pending[pendingLength++] = byte;
            return;
        }
    } else if (byte == kKeyEsc) {
        if (pendingLength == 1) {
            pending[pendingLength++] = byte;
            return;
        }
        // A new Esc ends a sequence that never finished: it is dropped.
        pendingLength = 1;
        return;
    }
    pending[pendingLength++] = byte;
    Resolve();
}

void DecoderTick(int64_t nowMs) {
    if (pendingLength == 0 || nowMs - pendingSince < kEscapeWaitMs) return;
    if (pendingLength == 1 || EscEsc()) {
        Push(kKeyEsc, 0);
        if (pendingLength == 2) Push(kKeyEsc, 0);
    }
    pendingLength = 0;
}

bool DecoderPending() { return pendingLength > 0; }

bool DecoderTake(PcKey* key) {
    if (queueCount == 0) return false;
    *key = queue[queueHead];
    queueHead = (queueHead + 1) % kQueueSize;
    --queueCount;
    return true;
}
