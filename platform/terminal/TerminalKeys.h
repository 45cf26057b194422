// The terminal's own spellings of the keys. Internal to the terminal backend.
#pragma once

// Binds, in the key decoder, every key sequence that the current terminfo
// entry defines for a key the program knows.
void TerminalBindKeys();
