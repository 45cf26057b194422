// The keyboard services over the decoder, the same for both backends.
#include "platform/Keyboard.h"

#include "platform/Process.h"
#include "platform/keys/KeyDecoder.h"
#include "platform/keys/KeySource.h"
#include "platform/posix/PosixClock.h"

namespace {

bool peeked = false;        // a key taken from the decoder, not yet consumed
PcKey peekedKey{};
bool secondPending = false; // the scan code of an extended key is still to come
uint8_t secondCode = 0;

bool Peek() {
    if (peeked) return true;
    KeySourcePoll();
    DecoderTick(MonotonicMs());
    peeked = DecoderTake(&peekedKey);
    return peeked;
}

PcKey WaitForKey() {
    while (!Peek()) {
        if (PendingTermination() != 0) return PcKey{kKeyEsc, 0};
        KeyAwait(1000);
    }
    peeked = false;
    return peekedKey;
}

}  // namespace

uint16_t KbdCharIn(KBDKEYINFO* keyInfo, uint16_t wait, uint16_t) {
    *keyInfo = KBDKEYINFO{};
    if (wait == kKbdNoWait && !Peek()) return 0;
    PcKey key = WaitForKey();
    keyInfo->chChar = key.chChar;
    keyInfo->chScan = key.chScan;
    keyInfo->fbStatus = kKeyComplete;
    return 0;
}

// Bytes of an unfinished sequence become a key (or are dropped) only once
// the Esc wait has passed without more: the wait then ends in time to look.
void KeyAwait(uint32_t milliseconds) {
    if (Peek()) return;
    if (DecoderPending() && milliseconds > static_cast<uint32_t>(kEscapeWaitMs)) milliseconds = kEscapeWaitMs;
    KeySourceAwait(milliseconds);
}

// The key test answers for every byte typed before it: a key whose bytes
// have begun to arrive is decoded to its end first. Bytes that waited in the
// terminal while the program slept are read only now, so a lone Esc among
// them would otherwise stay undecided for the Esc wait and be left to
// whoever reads keys next. The wait is bounded: the decoder settles within
// the Esc wait after the last byte of a key.
int KeyReady() {
    if (secondPending || Peek()) return 1;
    int64_t deadline = MonotonicMs() + 2 * kEscapeWaitMs;
    while (DecoderPending() && MonotonicMs() < deadline) {
        PosixSleep(1);
        if (Peek()) return 1;
    }
    return 0;
}

int KeyRead() {
    if (secondPending) {
        secondPending = false;
        return secondCode;
    }
    PcKey key = WaitForKey();
    if (key.chChar == kKeyExtended || key.chChar == kKeyExtendedE0) {
        secondPending = true;
        secondCode = key.chScan;
    }
    return key.chChar;
}
