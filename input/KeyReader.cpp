// The key reader polls: between two looks at the keyboard it refreshes the
// panel once a second and watches this station's copy of the shared record
// for a start or the all-quit mark, so a key wait never blocks the group.
// Between two looks it waits for the terminal until the next refresh is
// due, and wakes as soon as a key comes.
#include "input/KeyReader.h"

#include "input/Panel.h"
#include "platform/Clock.h"
#include "platform/Keyboard.h"
#include "platform/Process.h"
#include "sync/SharedRecord.h"
#include "sync/SyncFile.h"

DATETIME startLearnedAt {};
bool startPressedHere = false;

int16_t BackgroundProcedure() {
    static uint8_t lastTime = 255;  // seconds value at the last refresh
    DATETIME now;
    DosGetDateTime(&now);
    if (now.seconds != lastTime) {
        ShowParameters(-1);
        lastTime = now.seconds;
    }
    if (syncRecord.startTest != 0) {
        DosGetDateTime(&startLearnedAt);
        startPressedHere = false;
        agreedStartSecond =
            ReadStartStamp((startLearnedAt.hours * 60 + startLearnedAt.minutes) * 60 + startLearnedAt.seconds);
        return kKeyStarted;
    }
    if (syncRecord.maxStation == -1) return kKeyAllQuit;
    return 0;
}

int16_t GetKey(int16_t* ch) {
    for (;;) {
        int16_t result = BackgroundProcedure();
        if (result != 0) return result;
        // A station told to end leaves exactly as Esc makes it leave.
        if (PendingTermination() != 0) {
            *ch = kKeyEsc;
            return kKeySpecial;
        }
        KBDKEYINFO key;
        KbdCharIn(&key, kKbdNoWait, 0);
        if ((key.fbStatus & kKeyComplete) != 0) {
            if (key.chChar == kKeyExtended || key.chChar == kKeyExtendedE0) {
                *ch = key.chScan;
                return kKeySpecial;
            }
            *ch = key.chChar;
            return key.chChar == kKeyBackspace || key.chChar == kKeyEnter || key.chChar == kKeyEsc ? kKeySpecial
                                                                                                  : kKeyOrdinary;
        }
        // Nothing is due before a key comes or the seconds value changes:
        // wait for the one or the other, so an idle station costs nothing.
        KeyAwait(MillisecondsToNextSecond());
    }
}
