#include "input/KeyReader.h"

#include "console/Screen.h"
#include "platform/Clock.h"
#include "platform/Keyboard.h"
#include "platform/Process.h"
#include "sync/SyncFile.h"

namespace {
constexpr uint32_t kPollMs = 5;
}  // namespace

int16_t BackgroundProcedure() {
    static uint8_t lastTime = 255;  // seconds value at the last refresh
    DATETIME now;
    DosGetDateTime(&now);
    if (now.seconds != lastTime) {
        ShowParameters(-1);
        lastTime = now.seconds;
    }
    if (syncRecord.startTest != 0) return kKeyStarted;
    if (syncRecord.maxStation == -1) return kKeyAllQuit;
    return 0;
}

int16_t GetKey(int16_t* ch) {
    for (;;) {
        int16_t result = BackgroundProcedure();
        if (result != 0) return result;
        // A station told to end leaves exactly as Esc makes it leave.
        if (PendingTermination() != 0) {
            *ch = 27;
            return kKeySpecial;
        }
        KBDKEYINFO key;
        KbdCharIn(&key, kKbdNoWait, 0);
        if ((key.fbStatus & kKeyComplete) != 0) {
            if (key.chChar == 0 || key.chChar == 0xE0) {
                *ch = key.chScan;
                return kKeySpecial;
            }
            *ch = key.chChar;
            return key.chChar == 8 || key.chChar == 13 || key.chChar == 27 ? kKeySpecial : kKeyOrdinary;
        }
        DosSleep(kPollMs);
    }
}
