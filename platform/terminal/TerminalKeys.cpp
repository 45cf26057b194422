// The terminfo capabilities of the keys the program knows, each with the scan
// code the key decoder gives it.
#include "platform/terminal/TerminalKeys.h"

#include <curses.h>
#include <term.h>

#include <cstdint>

#include "platform/Keyboard.h"
#include "platform/keys/KeyDecoder.h"

namespace {

struct Capability {
    const char* name;
    uint8_t scan;
};

// kf49-kf58 are Alt-F1 to Alt-F10 in the xterm and tmux entries.
const Capability capabilities[] = {
    {"kf1", ScanF(1)},  {"kf2", ScanF(2)},  {"kf3", ScanF(3)},  {"kf4", ScanF(4)},  {"kf5", ScanF(5)},
    {"kf6", ScanF(6)},  {"kf7", ScanF(7)},  {"kf8", ScanF(8)},  {"kf9", ScanF(9)},  {"kf10", ScanF(10)},
    {"kf49", ScanAltF(1)}, {"kf50", ScanAltF(2)}, {"kf51", ScanAltF(3)}, {"kf52", ScanAltF(4)}, {"kf53", ScanAltF(5)},
    {"kf54", ScanAltF(6)}, {"kf55", ScanAltF(7)}, {"kf56", ScanAltF(8)}, {"kf57", ScanAltF(9)}, {"kf58", ScanAltF(10)},
    {"kcuu1", kScanUp}, {"kcud1", kScanDown}, {"kcub1", kScanLeft}, {"kcuf1", kScanRight},
    {"khome", kScanHome}, {"kend", kScanEnd},  {"kpp", kScanPageUp},   {"knp", kScanPageDown},
    {"kich1", kScanInsert}, {"kdch1", kScanDelete},
};

}  // namespace

void TerminalBindKeys() {
    for (const Capability& capability : capabilities) {
        char* sequence = tigetstr(const_cast<char*>(capability.name));
        if (sequence == nullptr || sequence == reinterpret_cast<char*>(-1)) continue;
        DecoderBind(sequence, capability.scan);
    }
}
