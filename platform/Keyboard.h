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

constexpr uint16_t kKbdWait = 0;
constexpr uint16_t kKbdNoWait = 1;
constexpr uint8_t kKeyComplete = 0x40;

// Reads one key into the packet; with kKbdNoWait returns at once, with
// fbStatus 0 when no key was ready.
uint16_t KbdCharIn(KBDKEYINFO* keyInfo, uint16_t wait, uint16_t hkbd);
// Console key test: non-zero when a code is ready, without consuming it.
int KeyReady();
// Console key read: the next code, waiting for one; an extended key comes as
// two codes (0, then its scan code) on two successive reads.
int KeyRead();
