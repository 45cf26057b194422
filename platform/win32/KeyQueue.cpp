// The keyboard services over the key queue. A console key event is a whole
// key, so nothing waits to be decoded: the key test answers at once.
#include "platform/win32/KeyQueue.h"

#include "platform/Keyboard.h"
#include "platform/Process.h"
#include "platform/keys/KeySource.h"
#include "platform/win32/WinClock.h"

namespace {

struct QueuedKey {
    uint8_t chChar;
    uint8_t chScan;
};

constexpr int kQueueSize = 64;  // keys beyond are dropped, as a PC's buffer drops them
QueuedKey queue[kQueueSize];
int head = 0, count = 0;
bool secondPending = false;     // the scan code of an extended key is still to come
uint8_t secondCode = 0;

bool Peek(QueuedKey* key) {
    if (count == 0) KeySourcePoll();
    if (count == 0) return false;
    *key = queue[head];
    return true;
}

QueuedKey WaitForKey() {
    QueuedKey key{};
    while (!Peek(&key)) {
        if (PendingTermination() != 0) return QueuedKey{kKeyEsc, 0};
        KeyAwait(1000);
    }
    head = (head + 1) % kQueueSize;
    --count;
    return key;
}

}  // namespace

void KeyQueuePut(uint8_t chChar, uint8_t chScan) {
    if (count == kQueueSize) return;
    queue[(head + count) % kQueueSize] = QueuedKey{chChar, chScan};
    ++count;
}

void KeyQueueClear() {
    head = count = 0;
    secondPending = false;
}

uint16_t KbdCharIn(KBDKEYINFO* keyInfo, uint16_t wait, uint16_t) {
    *keyInfo = KBDKEYINFO{};
    QueuedKey key{};
    if (wait == kKbdNoWait && !Peek(&key)) return 0;
    key = WaitForKey();
    keyInfo->chChar = key.chChar;
    keyInfo->chScan = key.chScan;
    keyInfo->fbStatus = kKeyComplete;
    return 0;
}

void KeyAwait(uint32_t milliseconds) {
    QueuedKey key{};
    if (!Peek(&key)) KeySourceAwait(milliseconds);
}

int KeyReady() {
    QueuedKey key{};
    return secondPending || Peek(&key) ? 1 : 0;
}

int KeyRead() {
    if (secondPending) {
        secondPending = false;
        return secondCode;
    }
    QueuedKey key = WaitForKey();
    if (key.chChar == kKeyExtended || key.chChar == kKeyExtendedE0) {
        secondPending = true;
        secondCode = key.chScan;
    }
    return key.chChar;
}
