// Turns the bytes a terminal sends into PC keys: a character code, or code 0
// with a scan code for a function, cursor or Alt key. Shared by both
// backends. Internal to the platform layer.
#pragma once
#include <cstddef>
#include <cstdint>

struct PcKey {
    uint8_t chChar;  // 0 for an extended key
    uint8_t chScan;  // its scan code
};

// Time after which a lone Esc is Esc, and an unfinished sequence is dropped.
constexpr int kEscapeWaitMs = 50;

// Forgets all bytes and bindings except the built-in ones.
void DecoderReset();
// Adds a sequence (as a terminfo entry spells it) for an extended key.
void DecoderBind(const char* sequence, uint8_t scan);
// Scan code of the sequence, or 0 when it is not bound.
uint8_t DecoderLookup(const char* sequence, size_t length);
// One byte from the terminal, received at `nowMs`.
void DecoderFeed(uint8_t byte, int64_t nowMs);
// Lets time pass: resolves a waiting Esc or drops an unfinished sequence.
void DecoderTick(int64_t nowMs);
// True while bytes of an escape sequence wait for more.
bool DecoderPending();
// Takes the next decoded key; false when none is there.
bool DecoderTake(PcKey* key);
