// Where key bytes come from: each backend feeds what the terminal (or the
// test) has sent into the decoder. Internal to the platform layer.
#pragma once

// Feeds every byte that is ready into the decoder, without waiting.
void KeySourcePoll();
// Waits until bytes are ready to be fed or `milliseconds` have passed; a
// signal ends the wait early.
void KeySourceAwait(uint32_t milliseconds);
