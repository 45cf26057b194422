// Keys as the Windows console hands them over, complete: a queue between
// the backend's KeySourcePoll (platform/keys/KeySource.h), which fills it,
// and the keyboard services, which take from it. Internal to the Windows
// backend.
#pragma once
#include <cstdint>

void KeyQueuePut(uint8_t chChar, uint8_t chScan);
// Forgets every key waiting.
void KeyQueueClear();
