// Terminal backend: the cell grid drawn through ncursesw, keys read as raw
// bytes and decoded by the shared decoder.
//
// ncurses keeps its own copy of the screen and sends only what differs; this
// file hands it only the cells the program changed. The terminal is put back
// as it was on every way out: normal exit, the fatal exit (before its report
// is written, so the report stays on the restored screen), termination
// signals and crashes.
#include <curses.h>
#include <langinfo.h>
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/keys/KeyDecoder.h"
#include "platform/keys/KeySource.h"
#include "platform/posix/PosixClock.h"
#include "platform/posix/Signals.h"
#include "platform/posix/Streams.h"
#include "platform/screen/CellGrid.h"
#include "platform/screen/Cp437.h"
#include "platform/terminal/TerminalKeys.h"

namespace {

const char kTooSmall[] = "nptest needs a terminal of at least 80 x 25: please enlarge it";

bool active = false;     // curses owns the terminal
bool utf8 = false;       // the locale can show box drawing characters
bool tooSmall = false;   // the message stands instead of the screen
SCREEN* terminalScreen = nullptr;

attr_t CursesAttribute(uint8_t attribute) {
    attr_t result = A_NORMAL;
    if ((attribute & kAttrBackgroundBits) != 0) result |= A_REVERSE;
    if ((attribute & kAttrIntensityBit) != 0) result |= A_BOLD;
    return result;
}

// Forgets what the terminal shows, so that the next draw sends every cell.
void ClearAll() {
    clear();
    GridMarkAllChanged();
}

void DrawCell(int row, int column) {
    const Cell& cell = screenCells[row][column];
    attr_t attribute = CursesAttribute(cell.attribute);
    if (utf8) {
        wchar_t text[2] = {static_cast<wchar_t>(Cp437ToUnicode(cell.character)), L'\0'};
        cchar_t wide;
        setcchar(&wide, text, attribute, 0, nullptr);
        mvadd_wch(row, column, &wide);
    } else {
        mvaddch(row, column, static_cast<chtype>(static_cast<unsigned char>(Cp437ToAscii(cell.character))) | attribute);
    }
}

void Draw() {
    if (!active) return;
    if (LINES < kScreenRows || COLS < kScreenCols) {
        if (!tooSmall) {
            tooSmall = true;
            erase();
            mvaddnstr(0, 0, kTooSmall, COLS);
            curs_set(0);
            refresh();
        }
        return;
    }
    if (tooSmall) {
        tooSmall = false;
        ClearAll();
    }
    for (int row = 0; row < kScreenRows; ++row) {
        for (int column = 0; column < kScreenCols; ++column) {
            if (GridTakeChanged(row, column)) DrawCell(row, column);
        }
    }
    bool hidden = cursorShape.attr == kCursorHidden;
    curs_set(hidden ? 0 : 1);
    move(cursorRow, cursorColumn);
    refresh();
}

void RestoreConsole() {
    if (!active) return;
    active = false;
    curs_set(1);
    endwin();
    fflush(stdout);
}

void OnCrash(int sig) {
    RestoreConsole();
    signal(sig, SIG_DFL);
    raise(sig);
}

FILE* TerminalStream(int fd, const char* mode) {
    if (isatty(fd)) return fd == 0 ? stdin : stdout;
    return fopen("/dev/tty", mode);
}

}  // namespace

void ScreenChanged() { Draw(); }

void KeySourcePoll() {
    if (!active) return;
    for (;;) {
        int code = getch();
        if (code == ERR) return;
        if (code == KEY_RESIZE) {
            tooSmall = false;  // Draw decides afresh for the new size
            ClearAll();
            Draw();
            continue;
        }
        if (code >= 0 && code < 256) DecoderFeed(static_cast<uint8_t>(code), MonotonicMs());
    }
}

void PlatformStart() {
    // Handlers first: ncurses leaves signals alone that already have one.
    InstallSignalHandlers();
    const int crashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL};
    for (int sig : crashSignals) signal(sig, OnCrash);
    setlocale(LC_ALL, "");
    utf8 = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

    FILE* output = TerminalStream(1, "w");
    FILE* input = TerminalStream(0, "r");
    if (output != nullptr && input != nullptr) terminalScreen = newterm(nullptr, output, input);
    if (terminalScreen == nullptr) {
        static const char message[] = "nptest: needs a terminal (is TERM set?)\n";
        WriteAll(2, message, sizeof message - 1);
        exit(1);
    }
    set_term(terminalScreen);
    active = true;
    atexit(RestoreConsole);
    raw();
    noecho();
    nonl();
    keypad(stdscr, FALSE);  // sequences are decoded here, with a short Esc wait
    nodelay(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    DecoderReset();
    TerminalBindKeys();
    ClearAll();
    Draw();
}

void StdoutWrite(const char* text, size_t length) {
    if (active && isatty(1)) {
        GridStreamWrite(text, length);
        return;
    }
    fflush(stdout);
    WriteAll(1, text, length);
}

void StderrWrite(const char* text, size_t length) {
    if (active && isatty(2)) RestoreConsole();
    WriteAll(2, text, length);
}

void ProcessExit(int status) {
    RestoreConsole();
    exit(status);
}

void DosGetDateTime(DATETIME* dateTime) { PosixGetDateTime(dateTime); }
// Keys are read as they come while the program sleeps, so that the decoder
// knows when each byte arrived (an Esc typed early in the wait's second is
// known to be lone when the second ends, and one typed as part of a
// sequence stays part of it) and a resize shows at once.
void DosSleep(uint32_t milliseconds) {
    constexpr int64_t kSliceMs = 10;
    int64_t end = MonotonicMs() + milliseconds;
    for (;;) {
        KeySourcePoll();
        DecoderTick(MonotonicMs());
        int64_t left = end - MonotonicMs();
        if (left <= 0 || PendingTermination() != 0) return;
        PosixSleep(static_cast<uint32_t>(left < kSliceMs ? left : kSliceMs));
    }
}
