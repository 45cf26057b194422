// Terminal backend: the cell grid drawn through ncursesw, keys read as raw
// bytes and decoded by the shared decoder.
//
// ncurses keeps its own copy of the screen and sends only what differs; this
// file hands it only the cells the program changed. The terminal is put back
// as it was on every way out: normal exit, the fatal exit (before its report
// is written, so the report stays on the restored screen), termination
// signals and crashes.
//
// While the terminal is smaller than the screen, a message stands in its
// place and every key typed is read and dropped.
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <term.h>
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

const char kTooSmall[] =
    "nptest needs a terminal of at least 80x25 (this one is %dx%d): please enlarge it. "
    "Keys typed meanwhile are ignored.";

bool active = false;     // curses owns the terminal
int inputFd = -1;        // where the terminal's key bytes come from
bool utf8 = false;       // the locale can show box drawing characters
bool tooSmall = false;   // the message stands instead of the screen; keys are dropped
SCREEN* terminalScreen = nullptr;
const char* lineSet = nullptr;  // the terminal's acsc: the line-drawing characters it has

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

// The terminal's line drawing character for a box drawing code, single
// lines standing for double ones; 0 where the terminal has none or the code
// draws no line. The letters are the VT100 line-drawing set's, as terminfo's
// acsc lists what the terminal has of it (ncurses would hand out ASCII
// look-alikes for the rest; the program's own fallback, = for a double
// line, serves better).
chtype LineDrawing(uint8_t code) {
    char letter = 0;
    switch (code) {
    case 196: case 205: letter = 'q'; break;  // horizontal
    case 179: case 186: letter = 'x'; break;  // vertical
    case 218: case 201: case 213: case 214: letter = 'l'; break;  // upper left
    case 191: case 187: case 184: case 183: letter = 'k'; break;  // upper right
    case 192: case 200: case 212: case 211: letter = 'm'; break;  // lower left
    case 217: case 188: case 190: case 189: letter = 'j'; break;  // lower right
    case 195: case 204: case 198: case 199: letter = 't'; break;  // tee pointing right
    case 180: case 185: case 181: case 182: letter = 'u'; break;  // tee pointing left
    case 194: case 203: case 209: case 210: letter = 'w'; break;  // tee pointing down
    case 193: case 202: case 207: case 208: letter = 'v'; break;  // tee pointing up
    case 197: case 206: case 215: case 216: letter = 'n'; break;  // crossing
    default: return 0;
    }
    if (lineSet == nullptr) return 0;
    for (const char* pair = lineSet; pair[0] != '\0' && pair[1] != '\0'; pair += 2) {
        if (pair[0] == letter) return NCURSES_ACS(letter);
    }
    return 0;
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
        chtype line = LineDrawing(cell.character);
        if (line == 0) line = static_cast<unsigned char>(Cp437ToAscii(cell.character));
        mvaddch(row, column, line | attribute);
    }
}

// The too-small message, wrapped at blanks to the terminal's width.
void ShowTooSmall() {
    char text[sizeof kTooSmall + 16];
    snprintf(text, sizeof text, kTooSmall, COLS, LINES);
    erase();
    const char* at = text;
    for (int row = 0; row < LINES && *at != '\0'; ++row) {
        int length = static_cast<int>(strlen(at));
        if (length > COLS) {
            length = COLS;
            while (length > 0 && at[length] != ' ') --length;
            if (length == 0) length = COLS;  // a word wider than the terminal is cut
        }
        mvaddnstr(row, 0, at, length);
        at += length;
        while (*at == ' ') ++at;
    }
    curs_set(0);
    refresh();
}

void Draw() {
    if (!active) return;
    if (LINES < kScreenRows || COLS < kScreenCols) {
        if (!tooSmall) {
            tooSmall = true;
            ShowTooSmall();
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
        // Keys typed at a screen that cannot be shown are typed blind: none
        // of them may act on the editor or the group.
        if (tooSmall) continue;
        if (code >= 0 && code < 256) DecoderFeed(static_cast<uint8_t>(code), MonotonicMs());
    }
}

// ncurses reads the terminal a byte at a time and keeps nothing back once
// getch has said ERR, so the descriptor alone tells whether keys have come.
// poll is never restarted after a signal: a resize (SIGWINCH) or a
// termination signal ends the wait at once.
void KeySourceAwait(uint32_t milliseconds) {
    if (!active || inputFd < 0) {
        PosixSleep(milliseconds);
        return;
    }
    struct pollfd ready = {inputFd, POLLIN, 0};
    poll(&ready, 1, static_cast<int>(milliseconds));
}

void PlatformStart() {
    OpenStandardStreams();
    // Handlers first: ncurses leaves signals alone that already have one.
    InstallSignalHandlers();
    const int crashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL, SIGSYS, SIGTRAP};
    for (int sig : crashSignals) signal(sig, OnCrash);
    setlocale(LC_ALL, "");
    utf8 = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

    FILE* output = TerminalStream(1, "w");
    FILE* input = TerminalStream(0, "r");
    if (output != nullptr && input != nullptr) terminalScreen = newterm(nullptr, output, input);
    if (input != nullptr) inputFd = fileno(input);
    if (terminalScreen == nullptr) {
        static const char message[] = "nptest: needs a terminal (is TERM set?)\n";
        WriteAll(2, message, sizeof message - 1);
        exit(1);
    }
    set_term(terminalScreen);
    // A terminal that cannot place the cursor (TERM=dumb) cannot show the
    // screen: refused before the station joins, as a missing one is.
    const char* addressing = tigetstr(const_cast<char*>("cup"));
    if (addressing == nullptr || addressing == reinterpret_cast<char*>(-1)) {
        endwin();
        delscreen(terminalScreen);
        const char* term = getenv("TERM");
        char message[160];
        snprintf(message, sizeof message, "nptest: needs a terminal that can place the cursor (TERM=%s cannot)\n",
                 term != nullptr ? term : "");
        WriteAll(2, message, strlen(message));
        exit(1);
    }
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
    lineSet = tigetstr(const_cast<char*>("acsc"));
    if (lineSet == reinterpret_cast<char*>(-1)) lineSet = nullptr;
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
uint32_t MillisecondsToNextSecond() { return PosixMillisecondsToNextSecond(); }
int64_t MonotonicMicroseconds() { return PosixMonotonicUs(); }
int64_t RunClockMicroseconds() { return PosixRunClockUs(); }
int64_t SampleRunClocks(DATETIME* dateTime, int64_t* runUs) { return PosixSampleRunClocks(dateTime, runUs); }

// Keys are read as they come while the program sleeps, so that the decoder
// knows when each byte arrived (an Esc typed early in the wait's second is
// known to be lone when the second ends, and one typed as part of a
// sequence stays part of it) and a resize shows at once. The sleep itself
// is a wait for those bytes: nothing runs while none come.
void DosSleep(uint32_t milliseconds) {
    int64_t end = MonotonicMs() + milliseconds;
    for (;;) {
        KeySourcePoll();
        DecoderTick(MonotonicMs());
        int64_t left = end - MonotonicMs();
        if (left <= 0 || PendingTermination() != 0) return;
        KeySourceAwait(static_cast<uint32_t>(left));
    }
}
