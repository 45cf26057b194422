// Headless backend: nothing is drawn; the cells are the screen.
#include "platform/headless/Headless.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>

#include "platform/DrivenStreams.h"
#include "platform/Keyboard.h"
#include "platform/Process.h"
#include "platform/keys/KeyDecoder.h"
#include "platform/keys/KeySource.h"
#include "platform/posix/PosixClock.h"
#include "platform/posix/Signals.h"
#include "platform/posix/Streams.h"
#include "platform/screen/CellGrid.h"
#include "platform/screen/Cp437.h"

namespace {

// Stands in for terminal, clocks, sleep and exit through these replaceable pointers, which each
// platform call tests afresh: null selects the POSIX implementation, so a test can swap one
// between two calls. Key bytes, whether fed directly or read from keyFd, all go through
// DecoderFeed stamped with MonotonicMs, while the screen getters read the shared cells and cursor.
ClockSource clockSource = nullptr;
MonotonicSource monotonicSource = nullptr;
SleepHook sleepHook = nullptr;
SleepHook keyWaitHook = nullptr;
ExitHook exitHook = nullptr;
int keyFd = -1;
int noticeFd = 1;  // where StdoutWrite goes
void (*screenHook)() = nullptr;

char AttributeLetter(uint8_t attribute) {
    switch (attribute) {
    case kAttrNormal: return '.';
    case kAttrBright: return 'B';
    case kAttrSelected: return 'R';
    case 0: return '0';
    default: return '?';
    }
}

}  // namespace

void ScreenChanged() {
    if (screenHook != nullptr) screenHook();
}

// Takes at most 64 bytes a call; the rest stay in the descriptor for the next poll. End of input
// (0) and nothing ready (-1) both skip the loop. One time stamp serves the whole batch, so the Esc
// wait cannot run out between bytes that were read together.
void KeySourcePoll() {
    if (keyFd < 0) return;
    unsigned char bytes[64];
    ssize_t count = read(keyFd, bytes, sizeof bytes);
    int64_t now = MonotonicMs();
    for (ssize_t i = 0; i < count; ++i) DecoderFeed(bytes[i], now);
}

// Consumes no bytes. Without a hook or a descriptor it falls through to DosSleep, so a test that
// replaces only the sleep governs this wait too.
void KeySourceAwait(uint32_t milliseconds) {
    if (keyWaitHook) {
        keyWaitHook(milliseconds);
    } else if (keyFd >= 0) {
        struct pollfd ready = {keyFd, POLLIN, 0};
        poll(&ready, 1, static_cast<int>(milliseconds));
    } else {
        DosSleep(milliseconds);
    }
}

// Bytes of one call share one instant: "\x1b[A" becomes the Up key, while a lone "\x1b" stays
// pending until a later tick finds the Esc wait over.
void HeadlessFeedKeys(const std::string& bytes) {
    int64_t now = MonotonicMs();
    for (unsigned char byte : bytes) DecoderFeed(byte, now);
}

void HeadlessKeysFromFd(int fd) {
    keyFd = fd;
    // KeySourcePoll reads without polling first, so a blocking descriptor would hang it. The
    // existing flags are kept.
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void HeadlessSetClock(ClockSource source) { clockSource = source; }
void HeadlessSetSleep(SleepHook hook) { sleepHook = hook; }
void HeadlessSetKeyWait(SleepHook hook) { keyWaitHook = hook; }
void HeadlessOnScreenChange(void (*hook)()) { screenHook = hook; }
void HeadlessSetMonotonic(MonotonicSource source) { monotonicSource = source; }
void HeadlessSetExit(ExitHook hook) { exitHook = hook; }

// DecoderReset empties the decoder's queue, but the second code of a half-read extended key is
// held outside it, hence the draining loop. The key descriptor, the notice stream and the screen
// hook survive a reset.
void HeadlessReset() {
    GridReset();
    DecoderReset();
    while (KeyReady()) KeyRead();
    clockSource = nullptr;
    monotonicSource = nullptr;
    sleepHook = nullptr;
    keyWaitHook = nullptr;
    exitHook = nullptr;
}

// Indices are not checked: the row must be 0-24 and the column 0-79, here and in the other cell
// getters.
uint8_t HeadlessChar(int row, int column) { return screenCells[row][column].character; }
uint8_t HeadlessAttr(int row, int column) { return screenCells[row][column].attribute; }

std::string HeadlessRow(int row) {
    std::string text;
    for (int column = 0; column < kScreenCols; ++column) {
        text += static_cast<char>(screenCells[row][column].character);
    }
    return text;
}

// Text lines vary in byte length because of UTF-8; attribute lines are 81 bytes each with the
// newline, so the last 2025 bytes are the attributes.
std::string HeadlessDump() {
    std::string dump;
    for (int row = 0; row < kScreenRows; ++row) {
        for (int column = 0; column < kScreenCols; ++column) AppendUtf8(dump, screenCells[row][column].character);
        dump += '\n';
    }
    for (int row = 0; row < kScreenRows; ++row) {
        for (int column = 0; column < kScreenCols; ++column) dump += AttributeLetter(screenCells[row][column].attribute);
        dump += '\n';
    }
    return dump;
}

VIOCURSORINFO HeadlessCursorShape() { return cursorShape; }
int HeadlessCursorRow() { return cursorRow; }
int HeadlessCursorColumn() { return cursorColumn; }

void DosGetDateTime(DATETIME* dateTime) {
    if (clockSource) {
        clockSource(dateTime);
    } else {
        PosixGetDateTime(dateTime);
    }
}

// The replaced clock tells hundredths: its next second is due when they
// have run out.
uint32_t MillisecondsToNextSecond() {
    if (!clockSource) return PosixMillisecondsToNextSecond();
    DATETIME now;
    clockSource(&now);
    // Hundredths of 37 give 630 ms and 0 gives 1000. Values of 99 or more give 10, so the result
    // is never 0 and a caller always waits.
    return (100u - (now.hundredths < 100 ? now.hundredths : 99u)) * 10u;
}

int64_t MonotonicMicroseconds() { return monotonicSource ? monotonicSource() : PosixMonotonicUs(); }

// A test's clock stands in for the run's clock too, and tells no second's
// end: a run samples both after every transfer.
int64_t RunClockMicroseconds() { return monotonicSource ? monotonicSource() : PosixRunClockUs(); }

int64_t SampleRunClocks(DATETIME* dateTime, int64_t* runUs) {
    if (clockSource == nullptr && monotonicSource == nullptr) return PosixSampleRunClocks(dateTime, runUs);
    DosGetDateTime(dateTime);
    *runUs = RunClockMicroseconds();
    return INT64_MIN;
}

void DosSleep(uint32_t milliseconds) {
    if (sleepHook) {
        sleepHook(milliseconds);
    } else {
        PosixSleep(milliseconds);
    }
}

void PlatformStart() {
    OpenStandardStreams();
    InstallSignalHandlers();
}

void StdoutWrite(const char* text, size_t length) {
    // Text still buffered by stdio goes out first, keeping its place ahead of bytes written
    // straight to the descriptor.
    fflush(stdout);
    WriteAll(noticeFd, text, length);
}

// Lasts for the rest of the process; descriptor 1 then carries StdoutReport's text without notices
// mixed in.
void NoticesToStderr() { noticeFd = 2; }

void StdoutReport(const std::string& text) { WriteAll(1, text.data(), text.size()); }

// Returns the bytes read, 0 when nothing is there yet, or -1 at the end of input or on failure.
// The size must not be 0, since an empty read counts as the end.
int StdinReadReady(char* buffer, size_t size) {
    // poll first: standard input stays blocking, as the process that handed
    // it over may share it.
    struct pollfd input = {0, POLLIN, 0};
    int ready = poll(&input, 1, 0);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (ready == 0) return 0;
    // A closed descriptor counts as ready in poll. A hang-up is let through to read, which
    // delivers what is left before reporting the end.
    if ((input.revents & POLLNVAL) != 0) return -1;
    ssize_t count = read(0, buffer, size);
    if (count < 0) return errno == EINTR || errno == EAGAIN ? 0 : -1;
    return count == 0 ? -1 : static_cast<int>(count);
}

void StdinAwait(uint32_t milliseconds) {
    struct pollfd input = {0, POLLIN, 0};
    poll(&input, 1, static_cast<int>(milliseconds));
}

void StderrWrite(const char* text, size_t length) { WriteAll(2, text, length); }

void ProcessExit(int status) {
    // The hook leaves by throwing; should it return, the real exit still follows, which keeps the
    // noreturn promise.
    if (exitHook) exitHook(status);
    exit(status);
}
