#include "platform/terminal/TerminalKeys.h"

#include <curses.h>
#include <term.h>

#include <cstdint>

#include "platform/keys/KeyDecoder.h"

namespace {

struct Capability {
    const char* name;
    uint8_t scan;
};

// kf49-kf58 are Alt-F1 to Alt-F10 in the xterm and tmux entries.
const Capability capabilities[] = {
    {"kf1", 59},  {"kf2", 60},  {"kf3", 61},  {"kf4", 62},  {"kf5", 63},
    {"kf6", 64},  {"kf7", 65},  {"kf8", 66},  {"kf9", 67},  {"kf10", 68},
    {"kf49", 104}, {"kf50", 105}, {"kf51", 106}, {"kf52", 107}, {"kf53", 108},
    {"kf54", 109}, {"kf55", 110}, {"kf56", 111}, {"kf57", 112}, {"kf58", 113},
    {"kcuu1", 72}, {"kcud1", 80}, {"kcub1", 75}, {"kcuf1", 77},
    {"khome", 71}, {"kend", 79},  {"kpp", 73},   {"knp", 81},
    {"kich1", 82}, {"kdch1", 83},
};

}  // namespace

void TerminalBindKeys() {
    for (const Capability& capability : capabilities) {
        char* sequence = tigetstr(const_cast<char*>(capability.name));
        if (sequence == nullptr || sequence == reinterpret_cast<char*>(-1)) continue;
        DecoderBind(sequence, capability.scan);
    }
}
