// The last-error number: program-wide, 0 at start, set by every failing file
// operation and never cleared. Its texts belong to the fatal exit.
#pragma once
#include <cstdint>

extern int16_t lastError;  // number of the most recent recorded failure
