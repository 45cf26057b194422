// The pause between two attempts at something another process or host may
// be holding (a lock, a file still being made): short while the thing is
// likely let go at once, growing while it is not, and never in step with
// others retrying the same thing.
#pragma once

// Pauses before the next attempt: 1 ms the first time, doubling up to 50 ms.
// Each pause is drawn from the upper half of its step, so that stations that
// met at one moment do not meet again at the next. `pauseMs` starts at 0.
void PauseBeforeRetry(int* pauseMs);
