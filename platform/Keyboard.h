// Keyboard services. A key without a character (function, cursor and Alt
// keys) carries character code 0 and its PC scan code.
#pragma once
#include <cstdint>

struct KBDKEYINFO {
    uint8_t chChar;     // character code
    uint8_t chScan;     // scan code
    uint8_t fbStatus;   // 0x40: a complete key was received
    uint8_t bNlsShift;
    uint16_t fsState;
    uint32_t time;
};

// Character codes of the keys that come as control characters, and the two
// codes that mark an extended key.
constexpr uint8_t kKeyExtended = 0;
constexpr uint8_t kKeyExtendedE0 = 0xE0;
constexpr uint8_t kKeyBackspace = 8;
constexpr uint8_t kKeyEnter = 13;
constexpr uint8_t kKeyEsc = 27;

// Scan codes of the extended keys: F1-F10 and Alt-F1 to Alt-F10 by number,
// then the cursor and editing keys; Ctrl-@ (NUL from a terminal) too.
constexpr uint8_t kScanCtrlAt = 3;
constexpr uint8_t ScanF(int n) { return static_cast<uint8_t>(58 + n); }
constexpr uint8_t ScanAltF(int n) { return static_cast<uint8_t>(103 + n); }
constexpr uint8_t kScanHome = 71;
constexpr uint8_t kScanUp = 72;
constexpr uint8_t kScanPageUp = 73;
constexpr uint8_t kScanLeft = 75;
constexpr uint8_t kScanRight = 77;
constexpr uint8_t kScanEnd = 79;
constexpr uint8_t kScanDown = 80;
constexpr uint8_t kScanPageDown = 81;
constexpr uint8_t kScanInsert = 82;
constexpr uint8_t kScanDelete = 83;

constexpr uint16_t kKbdWait = 0;
constexpr uint16_t kKbdNoWait = 1;
constexpr uint8_t kKeyComplete = 0x40;

// Reads one key into the packet; with kKbdNoWait returns at once, with
// fbStatus 0 when no key was ready.
uint16_t KbdCharIn(KBDKEYINFO* keyInfo, uint16_t wait, uint16_t hkbd);
// Waits until a key is ready or `milliseconds` have passed, whichever comes
// first, without using the processor meanwhile; a termination signal or a
// resize of the terminal ends it early too. Takes no key: KbdCharIn does.
void KeyAwait(uint32_t milliseconds);
// Console key test: non-zero when a code is ready, without consuming it. A
// key whose bytes have begun to arrive is decoded first (a lone Esc takes
// the Esc wait, 50 ms), so no key typed before the test is missed by it.
int KeyReady();
// Console key read: the next code, waiting for one; an extended key comes as
// two codes (0, then its scan code) on two successive reads.
int KeyRead();
